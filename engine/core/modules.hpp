#pragma once
// Every entry point of the other subsystems that the engine core calls:
// start-up, reset and end-of-run hooks, statement handlers, and the few
// records the main program initialises. Each subsystem defines its names in
// its own folder; until it is built, the folder's stubs.cpp holds placeholders
// (hooks do nothing, a statement handler opens its block and consumes words
// to END). A subsystem that lands deletes the placeholders it replaces, so a
// missing or doubled entry fails at link time.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/structure/store.hpp"  // scblck, until its users include the store themselves

namespace qvx {

// ---- molecular structure and coordinates (engine/structure) ---------------------------
void rtfini();                          // start-up: empty residue topology store
void rtfrdr();                          // TOPOlogy statement
void rtwrit(std::string_view fname);    // WRITe TOPOlogy
void segmnt();                          // SEGMent statement
void rotman();                          // ROTMan statement
void mtfprs();                          // STRUcture statement
void corman();                          // COORdinate statement
void deltic();                          // DELEte statement
void duplic();                          // DUPLicate statement
void patset();                          // PATCh statement

// ---- atom selection and atom-property expressions (engine/selection) --------------------
// The STORE arrays' record scblck: engine/structure/store.hpp.
void selcta(I8* flags, I8& count, const R8* x, const R8* y, const R8* z, bool qcoor);
void eval();                            // EVALuate statement
void scdo();                            // DO statement
void sciden();                          // IDENtity statement
void scshow();                          // SHOW statement

// ---- parameters, energy driver, bonded and basic restraints (engine/energy) -------------
// The parameter-update flags upcod: engine/energy/records.hpp.
void cstres();
void cdiini();
void cdires();
void cdihp(I8 count);
void eneini();
void parini();
void prtini();
void prtfre();
void pigrset(std::string_view mode);    // "INIT", "RESE", "FREE"
void ncsinr();
void ncsins();
void ncsfin();
void plninr();
void plnfin();
void eflags(std::string_view mode);     // FLAGs statement ("PARSE")
void pgete(I8& count);                  // ENERgy statement; accumulation count
void fix();                             // FIX statement
void pig();                             // IGROup statement
void ncspar();                          // NCS statement
void parrdr();                          // PARAmeter statement
void rstran();                          // RESTraints statement
void energy();
void parwtr(std::string_view fname, std::string_view style);

// ---- nonbonded interactions (engine/nonbonded) -------------------------------------------
void nbdset(std::string_view mode);     // "INIT"
void fnbset(std::string_view mode);     // "INIT"; "PARSE" is the FASTnb statement
void renbnd(I8 slot);                   // frees the pair lists of one interaction-group pair slot

// ---- minimization, distance geometry and analysis (engine/minimize) ---------------------
void dginit();
void dgresz(I8 size);
void mindwr();                          // MINDistance
void connec();                          // CONNectivity
void distan();                          // DISTance
void minimi();                          // MINImize
void mmdg();                            // MMDG
void modes();                           // MODEs
void print();                           // PRINt
void surfac();                          // SURFace
void pick(I8 mode);                     // PICK

// ---- molecular dynamics and trajectories (engine/dynamics) -------------------------------
void trtini();
void trtfre();
void torini();
void torhp(I8 first, I8 second);
void dynmcs();                          // DYNAmics
void readdp();                          // READ TRAJectory
void trtdyn();                          // WRITe TRAJectory

// ---- NOE and ambiguous distance restraints (engine/noe) ----------------------------------
void noeini();
void noeres();
void noehp(I8 count);
void noeset();                          // NOE statement
void qirset();                          // QIRO statement

// ---- NMR restraint terms (engine/nmr) -------------------------------------------------------
void coupinit();
void cshiftinit();
void hshiftinit();
void oneinit();
void ramainit();
void angledbinit();
void collapseinit();
void readcoup();                        // COUPling
void readcshift();                      // CARBon
void readhshift();                      // PROTonshifts
void readonebond();                     // ONEBond
void readrama();                        // RAMA, CONFormation
void readangledb();                     // ANGLedb
void readcollapse();                    // COLLapse
void couphp();
void carbhp();
void hshiftshp();
void onehp();
void ramahp();
void angledbfree();
void scrcsft();
void scrhsft();
void scrcupp();
void scroneb();
void scrrama();
void scrangdb();

// ---- anisotropy and paramagnetic restraints (engine/paramagnetic) ------------------------
void veaninit();
void saniinit();
void daniinit();
void xpcsinit();
void xrdcinit();
void xccrinit();
void xanglesinit();
void readvean();                        // VEAN
void readsani();                        // SANIsotropy
void readdani();                        // DANIsotropy
void readxpcs();                        // XPCS
void readxrdc();                        // XRDC
void readxccr();                        // XCCR
void readxangles();                     // XANGle
void xt1dist();                         // XT1D
void danihp();
void sanihp();
void veanhp();
void scradani();
void scrasani();

// ---- crystallographic core (engine/xray/core) ----------------------------------------------
void vfyfft();                          // FFT start-up self-test (ends the run on failure)
[[noreturn]] void faqdie();             // fatal exit after a failed self-test
void xreres();
void xray();                            // XRAY statement
void xrafre();
void xraatm(I8 count);
void xrmapr(I8 mode);

// ---- electron-density maps (engine/xray/maps) ------------------------------------------------
void inimycommon(I8 mode);

// ---- crystallographic refinement (engine/xray/refinement) ------------------------------------
void cheini();

// ---- molecular-replacement and Patterson searches (engine/xray/search) -----------------------
void clusini();
void clusfre();
void inipstcommon(I8 mode);
// The rotation-search angle grid makthe: engine/xray/search/orientation_grid.hpp.

// ---- engine core statements (engine/core/rwt.cpp, scratc.cpp) ----------------------------
void readd();                           // READ statement
void writt();                           // WRITe statement
void testqvx();                         // TEST statement
void scratc();                          // erase on structure change

}  // namespace qvx
