#pragma once
// WRITe REFLection: the reflection set with a list of objects (by default
// every allocated one) as a reflection file that REFLection reads back: the
// header, the DECLare lines, the groups and one INDE record per reflection;
// or, given STAR sub-blocks and no object names, a STAR reflection loop.
namespace qvx {

void xwrit();

}  // namespace qvx
