#pragma once
// WRITe REFLection: the reflection set with a list of objects (by default
// every allocated one) as a reflection file that REFLection reads back: the
// header, the DECLare lines, the groups and one INDE record per reflection.
namespace qvx {

void xwrit();

}  // namespace qvx
