#pragma once
// The READ, WRITe and TEST statements: each reads one qualifier word and
// hands over to the reader, writer or test it names.
namespace qvx {

void readd();    // READ
void writt();    // WRITe
void testqvx();  // TEST

}  // namespace qvx
