// WRITe TOPOlogy and "?" of TOPOlogy: the store as statement text that a
// TOPOlogy statement reads back into the same store.
#include "engine/structure/rtwrit.hpp"

#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/title.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/rtf.hpp"

namespace qvx {

namespace {

// Turns the residue topology store into statement text. rtwrit_lines walks the types and then the
// definitions in stored order and hands each finished line to a sink, so the string form and the
// file form share one layout. The sinks add the line ends: rtwrit_text collects the lines in a
// string, while rtwrit sends them to an output unit. The store is read and not changed.
constexpr int NAMES_PER_LINE = 13;

// Leaves the ATOM block open: write_atoms adds the END, on the same line or after the exclusion
// list.
std::string atom_line(I8 j) {
  std::string s = "      ";
  if (!(crtf.RTATOMACT[j] == Name4("    "))) s += crtf.RTATOMACT[j].view();
  s += " ATOM  ";
  s += crtf.RTATOMNAME[j].view();
  if (crtf.RTATOMTYPE[j].len() > 0)
    s += " TYPE=" + std::string(crtf.RTATOMTYPE[j].view());
  else
    s += ' ';
  // An undefined charge is left out rather than printed as a number, so that a MODIfy atom reads
  // back as having none given. The mass below is treated alike.
  if (rt_defined(rtf.RTCHARGE[j]))
    s += " CHARge=" + fF(rtf.RTCHARGE[j], 10, 4);
  else
    s += ' ';
  if (rt_defined(rtf.RTMASS[j]))
    s += " MASS=" + fF(rtf.RTMASS[j], 10, 4) + "  ";
  else
    s += ' ';
  return s;
}

template <class Sink>
void write_atoms(I8 r, Sink& line) {
  // Starting from 0 makes the first atom of group 1 open a GROUp, while patch atoms of group 0 get
  // none. Atoms in groups 1, 1, 2 produce a GROUp line before the first and the third.
  I8 group = 0;
  for (I8 j = rt_first(r, RE_ATOM); j <= rt_last(r, RE_ATOM); ++j) {
    if (irtf.RTGROUP[j] != group) line(" GROUp");
    group = irtf.RTGROUP[j];
    // Exclusion names of an atom follow those of the atom entry before it.
    const I8 xfirst = irtf.RTEXCLEND[j - 1] + 1;
    const I8 xlast = irtf.RTEXCLEND[j];
    // An atom without exclusions has an end equal to that of the atom before it, so the range is
    // empty and its block closes on the same line.
    if (xlast < xfirst) {
      line(atom_line(j) + " END");
      continue;
    }
    line(atom_line(j));
    line("        EXCLude=(");
    // Long lists are broken into lines of at most 13 names: 15 names give one line of 13 and one
    // of 2.
    for (I8 k = xfirst; k <= xlast; k += NAMES_PER_LINE) {
      std::string s(10, ' ');
      for (I8 m = k; m <= xlast && m < k + NAMES_PER_LINE; ++m) s += std::string(crtf.RTEXCLNAME[m].view()) + ' ';
      line(s);
    }
    line("        )");
    line("      END !ATOM");
  }
  if (group != 0) line(" !END GROUp");
}

// The action is written even when blank, which keeps the keywords aligned.
std::string entry(const Name4& act, std::string_view kw, std::initializer_list<const Name5*> refs) {
  std::string s = " ";
  s += act.view();
  s += ' ';
  s += kw;
  s += ' ';
  for (const Name5* p : refs) s += ' ' + std::string(p->view());
  return s;
}

}  // namespace

// The sink receives lines without a line end and is called in output order.
template <class Sink>
void rtwrit_lines(Sink&& line) {
  line(" ");
  // Types come first because an atom read without a mass takes it from the types known at that
  // moment.
  for (I8 i = 1; i <= irtf.NRTTYPE; ++i)
    line(" MASS " + std::string(crtf.RTTYPENAME[i].view()) + " " + fF(rtf.RTTYPEMASS[i], 8, 4));
  for (I8 r = 1; r <= irtf.NRTRS; ++r) {
    const std::string name(crtf.RTRESNAME[r].view());
    line(" !-----------------------------------------------------------");
    line(" ");
    line((irtf.RTRESKIND[r] == 1 ? " PRESidue " : " RESIdue ") + name);
    line(" ");
    write_atoms(r, line);
    // A blank line precedes a list that has entries; the tests for the other lists below do the
    // same.
    if (rt_last(r, RE_BOND) >= rt_first(r, RE_BOND)) line(" ");
    for (I8 k = rt_first(r, RE_BOND); k <= rt_last(r, RE_BOND); ++k)
      line(entry(crtf.RTBONDACT[k], "BOND", {&crtf.RTBONDI[k], &crtf.RTBONDJ[k]}));
    if (rt_last(r, RE_ANGL) >= rt_first(r, RE_ANGL)) line(" ");
    for (I8 k = rt_first(r, RE_ANGL); k <= rt_last(r, RE_ANGL); ++k)
      line(entry(crtf.RTANGLACT[k], "ANGLe", {&crtf.RTANGLI[k], &crtf.RTANGLJ[k], &crtf.RTANGLK[k]}));
    if (rt_last(r, RE_DIHE) >= rt_first(r, RE_DIHE)) line(" ");
    for (I8 k = rt_first(r, RE_DIHE); k <= rt_last(r, RE_DIHE); ++k)
      line(entry(crtf.RTDIHEACT[k], "DIHEdral",
                 {&crtf.RTDIHEI[k], &crtf.RTDIHEJ[k], &crtf.RTDIHEK[k], &crtf.RTDIHEL[k]}));
    if (rt_last(r, RE_IMPR) >= rt_first(r, RE_IMPR)) line(" ");
    for (I8 k = rt_first(r, RE_IMPR); k <= rt_last(r, RE_IMPR); ++k)
      line(entry(crtf.RTIMPRACT[k], "IMPRoper",
                 {&crtf.RTIMPRI[k], &crtf.RTIMPRJ[k], &crtf.RTIMPRK[k], &crtf.RTIMPRL[k]}));
    line(" ");
    line(" ");
    line(" END ! RESIdue " + name);
  }
}

std::string rtwrit_text() {
  std::string out;
  rtwrit_lines([&](const std::string& s) { out += s + '\n'; });
  return out;
}

void rtwrit(std::string_view fname) {
  I8 unit = 0, err = 0;
  assfil(fname, unit, "WRITE", "FORMATTED", err);
  // If the file could not be opened nothing is written and no unit is left to close.
  if (err != 0 || unit <= 0) return;
  const bool to_output = fname == "OUTPUT";
  // The title goes into files but not into a listing on standard output.
  if (!to_output) wrtitl(unit, 0);
  rtwrit_lines([&](const std::string& s) { unitln(unit, s); });
  // Unit 6 is standard output and must stay open for the rest of the run.
  if (unit != 6) vclose(unit, "KEEP", err);
}

}  // namespace qvx
