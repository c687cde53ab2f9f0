#pragma once
// The XRAY sub-statements that read, change or expand the reflections.

namespace qvx {

// NREFlections=: more room for reflections (never less).
void xray_nreflections();
// REFLection: the options up to the first reader word, then the reader.
void xray_reflection();
// GENErate: the full set between two resolution limits.
void xray_generate();
// DELEte, over reduced data.
void xray_delete();
// EXPAnd to P1 and the quick UNEXpand back to the saved group.
void xray_expand();
void xray_unexpand();
// ANOMalous= (true) and HERMitian= (false).
void xray_friedel_flag(bool anomalous);
// DO over reduced data.
void xray_do();
// PRINt TARGet.
void xray_print();

}  // namespace qvx
