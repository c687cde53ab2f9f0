// The SEGMent statement and the chain building of its residues.
#include "engine/structure/segment.hpp"

#include <string>
#include <unordered_set>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/help.hpp"
#include "engine/core/hy36.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/scratc.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/genres.hpp"
#include "engine/structure/patch.hpp"
#include "engine/structure/pdb.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Builds the residues of a segment and joins them into chains with patches. MOLEcule generates
// free residues without patches, while CHAIn reads its rules and then takes residues from a
// SEQUence list or from coordinate records. Along a chain the order is fixed: segfir for the first
// residue, seglnk for those that follow, built after each, and seglas when the chain closes.
// SegState carries the rules, the residue counter and the atom count before the current residue
// from one step to the next. A file-wide residue index, active while the statement runs, speeds up
// the duplicate test.
std::string v(const Name4& n) { return std::string(n.view()); }
std::string quoted(const Name4& n) { return "\"" + v(n) + "\""; }

// The patch list: (reference name, atom) pairs, with room for the atoms a
// patch adds to it.
struct PatchList {
  // Both arrays are used from 1. The element n pairs an atom with the reference name of its
  // residue, which is how a LINK patch tells the head residue's atoms from the tail's.
  Name4 name[SEG_DIM + SEG_GROWTH + 1];
  I8 atom[SEG_DIM + SEG_GROWTH + 1] = {};
  I8 n = 0;
  void add_range(I8 first, I8 last, const Name4& ref) {
    for (I8 i = first; i <= last; ++i) {
      // Ranges may fill SEG_DIM places only, which leaves the SEG_GROWTH places behind them for
      // atoms the patch adds.
      if (n >= SEG_DIM) {
        outln(" %SEGMNT-ERR: DIM exceeded");
        continue;
      }
      ++n;
      name[n] = ref;
      atom[n] = i;
    }
  }
  void apply(const Name4& pname) { patch(pname, imtf.NATOM + SEG_GROWTH, n, name, atom, false); }
};

void added_message(const Name4& resname, const Name4& resid, const Name4& segid) {
  if (wrn_above(5))
    outln(" SEGMNT: residue " + v(resname) + " " + v(resid) + " has been added to segid " + quoted(segid));
}

const SegRule* first_rule(const std::vector<SegRule>& rules, bool (*fits)(const SegRule&, const Name4&, const Name4&),
                          const Name4& a, const Name4& b) {
  // Rules are tried in the order they were given, so a specific rule must stand before a more
  // general one that also fits.
  for (const SegRule& r : rules)
    if (fits(r, a, b)) return &r;
  return nullptr;
}

// The new residue is the tail of a link and the one before it the head. A chain's first residue is
// therefore matched by its TAIL name and its last by its HEAD name. The unused third parameter
// gives the three tests one signature for first_rule.
bool fits_tail(const SegRule& r, const Name4& res, const Name4&) { return r.tres == res; }
bool fits_head(const SegRule& r, const Name4& res, const Name4&) { return r.hres == res; }
bool fits_link(const SegRule& r, const Name4& res, const Name4& prev) { return r.tres == res && r.hres == prev; }

// Two residues sharing a key would cost no more than a scan, since residue_present confirms a hit
// by comparing the three names separately.
std::string residue_key(const Name4& segid, const Name4& resid, const Name4& resname) {
  return v(segid) + v(resid) + v(resname);
}

// The residues of the structure while a SEGMent statement runs: those present
// at its start and every one generated since. Patches only copy identifiers
// of atoms that exist, so a residue missing here is missing from the
// structure; one found here is confirmed by a scan, since a patch may have
// deleted its atoms. Without it the duplicate test would scan the whole
// structure for every new residue.
struct ResidueIndex {
  // While false the index is ignored and residue_present scans the structure directly.
  bool active = false;
  std::unordered_set<std::string> keys;
  // Rebuilt from the atoms at each start, because the structure may have changed since the last
  // statement.
  void start() {
    keys.clear();
    for (I8 i = 1; i <= imtf.NATOM; ++i) keys.insert(residue_key(cmtf.SEGID[i], cmtf.RESID[i], cmtf.RESNAME[i]));
    active = true;
  }
  void stop() {
    keys.clear();
    active = false;
  }
};
ResidueIndex residues;

void generate(const Name4& resname, const Name4& resid, const Name4& segid) {
  // Residues in this file must be generated through here. One created by calling genres directly
  // would be unknown to the active index, and a later duplicate of it would pass the test.
  genres(resname, resid, segid);
  if (residues.active) residues.keys.insert(residue_key(segid, resid, resname));
}

bool residue_present(const Name4& segid, const Name4& resid, const Name4& resname) {
  // A miss settles the question without a scan; a hit does not, and falls through to the atoms.
  if (residues.active && !residues.keys.contains(residue_key(segid, resid, resname))) return false;
  for (I8 i = 1; i <= imtf.NATOM; ++i)
    if (cmtf.RESID[i] == resid && cmtf.SEGID[i] == segid && cmtf.RESNAME[i] == resname) return true;
  return false;
}

}  // namespace

void segfir(SegState& s, const Name4& resname, const Name4& resid) {
  // Must be taken before generation: the new residue is then atoms before + 1 to NATOM. With 100
  // atoms present and 8 generated, these are 101 to 108.
  s.before = imtf.NATOM;
  generate(resname, resid, s.segid);
  added_message(resname, resid, s.segid);
  // The rule's TAIL residue is compared with the new residue. Without a fitting rule the residue
  // stays as generated, which is no error.
  const SegRule* r = first_rule(s.firsts, fits_tail, resname, resname);
  if (!r) {
    if (wrn_above(9)) outln(" %Segmnt-info: No matching FIRST patch found");
    return;
  }
  PatchList pl;
  pl.add_range(s.before + 1, imtf.NATOM, r->tref);
  pl.apply(r->patch);
  if (wrn_above(5)) outln(" SEGMNT: " + v(r->patch) + " has been patched to " + v(resname) + " " + v(resid));
}

void seglnk(SegState& s, const Name4& resname, const Name4& resid) {
  // Both bounds of the previous residue must be saved before generate raises NATOM. With before =
  // 100 and NATOM = 108 it is atoms 101 to 108, and a new residue of 10 atoms becomes 109 to 118.
  const I8 prev_start = s.before;
  const I8 prev_end = imtf.NATOM;
  s.before = imtf.NATOM;
  generate(resname, resid, s.segid);
  added_message(resname, resid, s.segid);
  // link is false after a BREAk record: the residue is generated but not joined to the one before
  // it.
  if (!s.links.empty() && s.link) {
    const SegRule* r = first_rule(s.links, fits_link, resname, s.prevname);
    if (!r) {
      if (wrn_above(9)) outln(" %Segmnt-info: no matching LINK found");
    } else {
      PatchList pl;
      // Head atoms carry the HEAD reference and tail atoms the TAIL reference, so equal atom names
      // in the two residues can be told apart by the patch.
      pl.add_range(prev_start + 1, prev_end, r->href);
      pl.add_range(s.before + 1, imtf.NATOM, r->tref);
      pl.apply(r->patch);
      if (wrn_above(5))
        outln(" SEGMNT: " + v(r->patch) + " has been patched to " + v(s.prevname) + " " + v(s.previd) + " and " +
              v(resname) + " " + v(resid));
    }
  }
  // A patch may have added or deleted atoms: the new residue starts after
  // the last atom that is not of the last atom's residue.
  const I8 n = imtf.NATOM;
  // Steps back while segid and resid equal those of the last atom. With atoms 109 to 118 in the
  // new residue k stops at 108, which becomes before. With no atoms k starts at -1 and before is
  // set to 0.
  I8 k = n - 1;
  while (k >= 1 && cmtf.SEGID[k] == cmtf.SEGID[n] && cmtf.RESID[k] == cmtf.RESID[n]) --k;
  s.before = n == 0 ? 0 : k;
}

void seglas(SegState& s) {
  // Relies on curname and before as the last segfir or seglnk and built left them, so it has to
  // run before new_chain clears the current residue.
  const SegRule* r = first_rule(s.lasts, fits_head, s.curname, s.curname);
  if (!r) {
    if (wrn_above(9)) outln(" %Segmnt-info: no matching LAST patch found");
    return;
  }
  PatchList pl;
  pl.add_range(s.before + 1, imtf.NATOM, r->href);
  pl.apply(r->patch);
  if (wrn_above(5)) outln(" SEGMNT: " + v(r->patch) + " has been patched to " + v(s.curname) + " " + v(s.curid));
}

namespace {

// The residue just built becomes the one the next residue links to.
void built(SegState& s, const Name4& resname, const Name4& resid) {
  // cur names the residue that segatm compares further atoms with and that seglas patches; prev is
  // the head for the next link. new_chain clears cur alone.
  s.curname = resname;
  s.curid = resid;
  s.prevname = resname;
  s.previd = resid;
}

}  // namespace

void segatm(SegState& s, const Name4& resid, const Name4& segid, const Name4& resname) {
  // Once NAME was given, coordinates may not bring in another segment; the record is dropped if
  // the report returns.
  if (s.named && !(segid == s.segid)) {
    outln(" %SEGMNT-ERR: segid in coordinate file does not match NAME.");
    wrndie(-5, "SEGMNT", " check NAME specification.");
    return;
  }
  // Further atoms of the current residue need no action, so a residue is generated at its first
  // atom record. The test looks at the previous record's residue, so a residue whose atoms are
  // interrupted by another one comes up again below as a duplicate.
  if (resid == s.curid && resname == s.curname) return;
  if (residue_present(segid, resid, resname)) {
    outln(" %SEGMNT-ERR: attempt to enter duplicate residue " + v(segid) + " " + v(resid) + " " + v(resname));
    wrndie(-5, "SEGMNT", " check PDB file for residue duplications.");
    return;
  }
  // Counts accepted residues only; end_chain takes the chain length from the difference to
  // chain_start.
  ++s.counter;
  s.segid = segid;
  if (s.first) {
    segfir(s, resname, resid);
    s.first = false;
  } else {
    seglnk(s, resname, resid);
  }
  built(s, resname, resid);
}

// ---- the statement ---------------------------------------------------------------------

namespace {

// The residue counter as a left-justified hybrid-36 identifier; false (after
// the fatal report) when it no longer fits four characters.
bool counter_id(I8 counter, bool molecules, Name4& id) {
  std::string err;
  // Up to 9999 the identifier is the plain number; hybrid-36 continues with A000 for 10000. Small
  // numbers are padded on the left, and the blanks are removed below, so 7 becomes "7".
  std::string s = hy36encode(4, counter, err);
  if (!err.empty()) {
    outln(" SEGMNT-err: specified");
    outln(molecules ? " number of molecules exceeds RESId field" : " number of residues exceeds RESId field");
    outln(" SEGMNT-err " + err);
    wrndie(-5, "SEGMNT", molecules ? "Too many molecules specified." : "Too many residues specified.");
    return false;
  }
  const std::size_t b = s.find_first_not_of(' ');
  id.set(b == std::string::npos ? "" : s.substr(b));
  return true;
}

void duplicate_message(const Name4& segid, const Name4& resid, const Name4& resname) {
  outln(" %SEGMNT-ERR: attempt to enter duplicate residue " + v(segid) + " " + v(resid) + " " + v(resname));
}

void molecule(SegState& s) {
  Name4 name;
  // Without NUMBer one molecule is made. Generation waits for the end of the block, so NAME and
  // NUMBer may come in either order.
  I8 number = 1;
  run_bare_block("MOLECULE>", [&] {
    if (wd4("NAME"))
      nexta4("MOLEcule=", name);
    else if (wd4("NUMB"))
      nexti("NUMBer=", number);
    else
      return false;
    return true;
  });
  for (I8 m = 0; m < number; ++m) {
    ++s.counter;
    Name4 id;
    // A number that does not fit ends the loop, since all the following ones are larger.
    if (!counter_id(s.counter, true, id)) return;
    if (residue_present(s.segid, id, name)) {
      duplicate_message(s.segid, id, name);
      // The number of a duplicate is used up. With the counter at 0, NUMBer=3 and identifier 2
      // already taken by this molecule name, residues 1 and 3 are generated.
      continue;
    }
    generate(name, id, s.segid);
  }
  if (wrn_above(5))
    outln(" SEGMNT: " + fI(number, 5) + " " + v(name) + " molecules have been added to segment " + quoted(s.segid));
}

void sequence(SegState& s) {
  // A new sequence starts its own chain but goes on with the segment's residue counter.
  s.first = true;
  s.link = true;
  I8 added = 0;
  std::string_view prompt = "SEQUENCE>";
  pusend("SEQUENCE>");
  while (!lcomnd.done) {
    nextwd(prompt);
    if (lcomnd.qeof || wdn("END", 4)) {
      chkend("SEQUENCE>", lcomnd.done);
      continue;
    }
    prompt = "SEQUence-element (terminate with END) =";
    Name4 name(curwd().substr(0, 4));
    ++s.counter;
    Name4 id;
    if (!counter_id(s.counter, false, id)) {
      // Unlike in molecule, a refused element gives its number back, so the next element is tried
      // with the same identifier.
      --s.counter;
      continue;
    }
    if (residue_present(s.segid, id, name)) {
      duplicate_message(s.segid, id, name);
      --s.counter;
      continue;
    }
    if (s.first) {
      segfir(s, name, id);
      s.first = false;
    } else {
      seglnk(s, name, id);
    }
    built(s, name, id);
    ++added;
  }
  // The flag is shared with the enclosing blocks; left set, the END of the sequence would also end
  // the CHAIn block.
  lcomnd.done = false;
  // Without a new residue there is no chain end to patch, and seglas would act on a residue built
  // earlier.
  if (added == 0) return;
  seglas(s);
  if (wrn_above(4)) outln(" SEGMNT: " + fI(added, 5) + " residues were inserted into segment " + quoted(s.segid));
}

void new_chain(SegState& s) {
  s.first = true;
  // Remembering the counter lets end_chain work out how many residues were added since.
  s.chain_start = s.counter;
  // With the current residue blank, the next atom record is tested as the start of a residue even
  // if it repeats the last identifiers.
  s.curname = Name4();
  s.curid = Name4();
}

// Closes the chain: LAST patch and the message when it holds residues.
void end_chain(SegState& s, std::string_view why, const Name4& segid, bool quiet_single) {
  const I8 added = s.counter - s.chain_start;
  // An empty chain gets no patch and no message, so END directly after TER does nothing more than
  // start afresh.
  if (added > 0) {
    seglas(s);
    // Single residues ended by a change of segid, such as a run of separate ions, are not reported
    // one by one.
    if (wrn_above(4) && !(quiet_single && added <= 1))
      outln(std::string(why) + fI(added, 5) + " residues were inserted into segid " + quoted(segid));
  }
  new_chain(s);
}

std::string_view field(std::string_view line, std::size_t first, std::size_t len) {
  // Columns count from 1: first = 31 and len = 8 give columns 31 to 38. The length test also keeps
  // substr from being called beyond the end of the line.
  if (line.size() < first) return {};
  return line.substr(first - 1, len);
}

Name4 left(std::string_view f) {
  const std::size_t b = f.find_first_not_of(' ');
  return Name4(b == std::string_view::npos ? std::string_view() : f.substr(b));
}

// One ATOM or HETATM record: false when it cannot be read (or is refused).
bool read_record(const SegState& s, Name4& resname, Name4& resid, Name4& segid, bool& fatal) {
  std::string line(comlyn());
  // Padding to 80 columns makes the fixed fields present on short lines, on which the direct
  // accesses num[4] and line[21] below depend.
  line.resize(std::max<std::size_t>(line.size(), 80), ' ');
  bool ok = true;
  // The three coordinates and the field at column 61 are read to check that the record is well
  // formed; their values are discarded.
  for (std::size_t c : {31u, 39u, 47u}) {
    readF(field(line, c, 8), 3, ok);
    if (!ok) return false;
  }
  readF(field(line, 61, 6), 2, ok);
  if (!ok) return false;
  resname = left(field(line, 18, 4));
  const std::string_view num = field(line, 23, 5);
  // Columns 23 to 27 hold the residue number and the insertion character. A field "  12A" gives
  // "12A", while "1234A" needs five characters and is refused.
  if (num[4] == ' ') {
    resid = left(num.substr(0, 4));
  } else {
    if (num[0] != ' ') {
      outln(" %CREAD-ERR: residue ID and insertion character " + std::string(num) + " exceed 4 characters.");
      wrndie(-5, "SEGMNT", "Unsupported PDB fields.");
      // Lets the caller tell a refused residue number, after which it skips the record, from an
      // unreadable record, which ends the reading.
      fatal = true;
      return false;
    }
    resid = left(num.substr(1, 4));
  }
  // The segment identifier comes from columns 73 to 76. With CONVert on, a nonblank chain
  // character in column 22 replaces it.
  segid = Name4(field(line, 73, 4));
  const char chain = line[21];
  if (s.convert && chain != ' ') segid = Name4(std::string(1, chain) + "   ");
  return true;
}

// With SEPArate on: a change of segment identifier, or a residue that no
// LINK rule joins to the one before, ends the chain before the record.
void separate_chains(SegState& s, Name4& prev_segid, const Name4& resname, const Name4& resid, const Name4& segid) {
  if (segid == prev_segid) {
    // Missing links matter only where the residue changes; further atoms of the current residue
    // must not end the chain.
    if (!(resname == s.curname) || !(resid == s.curid)) {
      if (!first_rule(s.links, fits_link, resname, s.prevname))
        end_chain(s, " SEGMNT-info: auto chain termination due to unavailable link. ", prev_segid, false);
    }
  } else {
    // Runs before the new residue is generated, so the LAST patch still reaches the old chain's
    // final residue. For the first record the chain is normally empty and nothing is patched.
    end_chain(s, " SEGMNT-info: auto chain termination due to different segid.", prev_segid, true);
  }
  prev_segid = segid;
}

void coordinates(SegState& s) {
  if (wrn_above(9)) outln(" SEGMNT-info: sequence read from coordinate file");
  new_chain(s);
  s.link = true;
  Name4 prev_segid;
  bool read_error = false;
  I8 stream = -1;
  pusend("COOR>");
  while (!lcomnd.done) {
    nextwd("COOR>");
    // Noted after the first word was read, because reading that word may itself have switched the
    // input to the coordinate file.
    if (stream < 0) stream = cur_stream_unit();
    if (cur_stream_unit() != stream && !wdn("END", 4) && !lcomnd.qeof) {
      outln(" SEGMNT-err: End of coordinate file without END statement.");
      outln("             Please insert END statement and re-run.");
      wrndie(-5, "SEGMNT", "Fatal error in reading coordinates.");
      // Accepting the new unit keeps the report from being repeated for each following word if
      // wrndie returns.
      stream = cur_stream_unit();
    }
    bool used = false;
    miscom("COOR>", used);
    if (used) continue;
    if (wd4("ATOM") || wd4("HETA")) {
      Name4 resname, resid, segid;
      bool fatal = false;
      const bool ok = read_record(s, resname, resid, segid, fatal);
      // Must follow read_record, which takes its fields from the current command line.
      skip_rest_of_line();
      if (!ok) {
        if (fatal) continue;
        lcomnd.qerror = true;
        read_error = true;
        --comand.nend;  // the block ends here, without its END
        break;
      }
      if (s.separate) separate_chains(s, prev_segid, resname, resid, segid);
      segatm(s, resid, segid, resname);
      // A BREAk thus holds for the next residue only; linking is back on after its first atom.
      s.link = true;
    } else if (wdn("TER", 3)) {
      skip_rest_of_line();
      // Closes the chain fully: the last residue gets its LAST patch and the next one its FIRST
      // patch.
      end_chain(s, " SEGMNT-info: chain termination due to TER keyword. ", s.segid, false);
    } else if (wd4("BREA")) {
      skip_rest_of_line();
      // With first and link both false the next residue goes through seglnk without a patch, so
      // the gap gets neither LAST, FIRST nor LINK.
      s.first = false;
      s.link = false;
    } else if (pdb_kind(curwd()) == PdbKind::Skipped) {
      // header records: the coordinate reader's list, so that both pass over the same ones
      skip_rest_of_line();
    } else {
      chkend("COOR>", lcomnd.done);
    }
  }
  lcomnd.done = false;
  if (read_error) outln(" %SEGMNT-ERR: ERROR during read");
  // Closes the chain still open at END; after a TER with no further residues it adds nothing.
  end_chain(s, " SEGMNT-info: chain termination due to END keyword. ", s.segid, false);
}

// A rule beyond the capacity is reported and dropped; the rules already
// given stay as they are.
void add_rule(std::vector<SegRule>& rules, const SegRule& r, std::string_view kind) {
  if (rules.size() >= SEG_MAXRULE) {
    outln(" %SEGMENT-ERR: max. number of " + std::string(kind) + " exceeded");
    return;
  }
  rules.push_back(r);
}

void read_rule(SegState& s, std::string_view kind) {
  // A FIRST rule takes a TAIL clause only, a LAST rule a HEAD clause only, and a LINK both,
  // matching what the three fits tests compare.
  SegRule r;
  const std::string prompt = std::string(kind) + ">";
  if (kind == "LINK")
    nexta4("LINK-patch=", r.patch);
  else if (kind == "FIRST")
    nexta4("FIRSt-patch=", r.patch);
  else
    nexta4("LAST-patch=", r.patch);
  run_bare_block(prompt, [&] {
    if (wd4("HEAD") && kind != "FIRST") {
      nexta4("HEAD-reference=", r.href);
      nexta4("HEAD-residues=", r.hres);
    } else if (wd4("TAIL") && kind != "LAST") {
      nexta4("TAIL-reference=", r.tref);
      nexta4("TAIL-residues=", r.tres);
    } else {
      return false;
    }
    return true;
  });
  add_rule(kind == "LINK" ? s.links : kind == "FIRST" ? s.firsts : s.lasts, r, kind);
}

void chain(SegState& s) {
  // Each CHAIn block starts without rules and with both switches off. SEQUence and COORdinates
  // build their residues as soon as they are met, so the rules and switches meant for them must
  // come first.
  s.links.clear();
  s.firsts.clear();
  s.lasts.clear();
  s.separate = false;
  s.convert = false;
  run_block("CHAIN>", [&] {
    if (wd4("LINK"))
      read_rule(s, "LINK");
    else if (wd4("FIRS"))
      read_rule(s, "FIRST");
    else if (wd4("LAST"))
      read_rule(s, "LAST");
    else if (wd4("SEPA"))
      nextlo("SEPArate-by-segid=", s.separate);
    else if (wd4("CONV"))
      nextlo("CONVert-chainid-to-segid=", s.convert);
    else if (wd4("SEQU"))
      sequence(s);
    else if (wd4("COOR"))
      coordinates(s);
    else
      return false;
    return true;
  });
}

}  // namespace

void segmnt() {
  SegState s;
  // Has to precede the first residue, since the index takes in the atoms already present and
  // afterwards learns of new residues from generate.
  residues.start();
  run_bare_block("SEGMENT>", [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-segment");
    } else if (wd4("NAME")) {
      nexta4("SEGMent-name=", s.segid);
      // Makes segatm insist that the records carry this name.
      s.named = true;
    } else if (wd4("MOLE")) {
      molecule(s);
    } else if (wd4("CHAI")) {
      chain(s);
    } else {
      return false;
    }
    return true;
  });
  // Beyond this statement residues may appear without passing through generate, so the index must
  // not stay active.
  residues.stop();
  scratc();
  show();
}

}  // namespace qvx
