// STAR reflection loops: the sub-block parsers and the writer.
#include "engine/xray/reflections/refl_star.hpp"

#include <cmath>
#include <string_view>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xutils.hpp"

namespace qvx {

namespace {

constexpr std::size_t TEXT = 264;  // labels and table texts
constexpr std::size_t VALUE = 80;  // a value's text
constexpr std::size_t LINE = 78;   // value lines wrap before passing this

// Strips blanks at both ends and gives an empty string for one that is all blanks. Other white
// space stays.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string word(std::size_t max) { return std::string(curwd().substr(0, max)); }

// The text of a pair may be introduced as STRIng= (or a lone "=").
std::string table_text() {
  nextass("string=");
  // A quoted word is the text itself even when it starts with STRI; an unquoted one may be the
  // keyword, which the next word decides.
  if (wdquoted() || !wd4("STRI")) return word(TEXT);
  const std::string first = word(TEXT);
  nextwd("string=");
  if (!wdis("=")) {
    // No "=" followed, so STRI... was the text and the word just read belongs to the next pair; it
    // is put back for the TRANslate loop.
    savewd();
    return first;
  }
  nextwd("string=");
  return word(TEXT);
}

void xwrstartrp(StarItem& item) {
  constexpr std::string_view prompt = "translate>";
  run_block(prompt, [&] {
    if (wd4("HELP")) return true;
    // END has to be turned away before decodi, which would otherwise report it as a bad integer.
    if (wd4("END")) return false;
    bool ok = false;
    const I8 code = decodi(curwd(), ok);
    // The text is read only after a valid code. Repeated codes are kept in input order, which
    // dostartr relies on.
    if (ok) item.words.emplace_back(code, table_text());
    else dsperr(prompt, "integer number expected");
    return true;
  });
}

// Stores the four-letter form that complex_text compares with. An unknown word is reported and
// leaves an earlier choice standing.
void value_kind(StarItem& item) {
  nextass("value=");
  for (std::string_view k : {"AMPL", "PHAS", "REAL", "IMAG"}) {
    if (!wd4(k)) continue;
    item.kind = std::string(k);
    return;
  }
  dsperr("STAR", "Unknown parameter.");
}

// None for the indices h, k and l.
const Word4* object_type(const StarItem& item) {
  return item.object >= 1 ? &cxcryst.obj_type[item.object - 1] : nullptr;
}

// Incomplete items are dropped; settings that do not suit the object are
// dropped with a warning and the item kept.
bool complete(StarItem& item) {
  if (trimmed(item.label).empty()) {
    // A wholly empty block is dropped in silence; the warning comes only when something other than
    // the label was given.
    if (item.object != 0 || !item.kind.empty() || !item.words.empty()) wrndie(-5, "STAR", "label not specified.");
    return false;
  }
  if (item.object == 0) {
    wrndie(-5, "STAR", "object not specified.");
    return false;
  }
  // The test for object >= 1 comes first because h, k and l have negative numbers and no slot in
  // obj_heap. The checks below still run for an unset object, so its other warnings appear too;
  // the return then drops it.
  const bool unset = item.object >= 1 && ixcryst.obj_heap[item.object - 1] == 0;
  if (unset) wrndie(-5, "STAR", "object not set.");
  const Word4* type = object_type(item);
  if (!item.kind.empty() && !(type && type->is("COMP"))) {
    wrndie(10, "STAR", "value type specified for non-complex object.");
    item.kind.clear();
  }
  if (!item.words.empty() && !(type && type->is("INTE"))) {
    wrndie(10, "STAR", "translate only possible for integer objects.");
    item.words.clear();
  }
  return !unset;
}

std::string integer_text(I8 v) { return trimmed(fI(v, 80)); }
// Zero of either sign becomes a bare "0"; other values lose the padding of the 80-column field.
std::string real_text(R8 x) { return x == 0.0 ? "0" : trimmed(fG(x, 80, 6)); }

std::string complex_text(C8 f, const std::string& kind) {
  if (kind == "REAL") return real_text(f.real());
  if (kind == "IMAG") return real_text(f.imag());
  // An empty kind, like "AMPL", falls through to the amplitude.
  R8 amplitude = 0.0, phase = 0.0;
  xphase(f, amplitude, phase);
  return real_text(kind == "PHAS" ? phase : amplitude);
}

[[noreturn]] void coding_error() {
  wrndie(-5, "XWRSTAR", "Fatal Coding Error");
  die();
}

// Gives the value of reflection i, counted from 0. An index object maps to its array by negation:
// -2 gives index[1], the k array.
std::string text(const StarItem& item, I8 i) {
  const I8* index[] = {hp<I8>(ixcryst.refl_h_heap), hp<I8>(ixcryst.refl_k_heap), hp<I8>(ixcryst.refl_l_heap)};
  if (item.object >= -3 && item.object <= -1) return integer_text(index[-item.object - 1][i]);
  // Object 0 or a number below -3 gets here only if complete() was bypassed; the exit also keeps
  // obj_type[object - 1] in range.
  if (item.object < 1) coding_error();
  const Word4& type = cxcryst.obj_type[item.object - 1];
  const I8 p = ixcryst.obj_heap[item.object - 1];
  if (type.is("INTE")) return dostartr(hp<I8>(p)[i], item);
  if (type.is("REAL")) return real_text(hp<R8>(p)[i]);
  if (type.is("COMP")) return complex_text(hp<C8>(p)[i], item.kind);
  coding_error();
}

// Each text after one blank; a line holds what fits in 78 columns, or one
// longer text alone.
void write_values(I8 unit, const std::vector<std::string>& texts) {
  std::string line;
  for (const std::string& t : texts) {
    // The size already counts the blank before each text. With 39 columns used, a 38-character
    // text ends at column 78 and stays; one of 39 would reach 79 and starts a new line. An empty
    // line takes a text of any length.
    if (!line.empty() && line.size() + 1 + t.size() > LINE) {
      unitln(unit, line);
      line.clear();
    }
    line += ' ' + t;
  }
  if (!line.empty()) unitln(unit, line);
}

}  // namespace

// The settings may come in any order, as they are judged together after the block ends. A repeated
// LABEl replaces the earlier one, while repeated TRANslate blocks add to the same table.
void xwrstarp(std::vector<StarItem>& items) {
  constexpr std::string_view prompt = "STAR>";
  StarItem item;
  run_block(prompt, [&] {
    if (wd4("HELP")) {
    } else if (wd4("LABE")) {
      nextass("label=");
      item.label = word(TEXT);
    } else if (wd4("OBJE")) {
      getiobj(item.object, ixcryst.obj_count, cxcryst.obj_name, "HKL", "object=", "reciprocal", "STAR");
    } else if (wd4("VALU")) {
      value_kind(item);
    } else if (wd4("TRAN")) {
      xwrstartrp(item);
    } else {
      return false;
    }
    return true;
  });
  // complete() may clear settings in item, so it has to run before the move.
  if (complete(item)) items.push_back(std::move(item));
}

std::string dostartr(I8 code, const StarItem& item) {
  // The first match wins: with (1, "a") and (1, "b"), code 1 gives "a". The text is cut to 80
  // characters before blanks are stripped.
  for (const auto& [c, t] : item.words)
    if (c == code) return trimmed(t.substr(0, VALUE));
  return integer_text(code);
}

void xwrstar(I8 unit, const std::vector<StarItem>& items, const std::vector<I8>& selected) {
  const I8 n = ixcryst.refl_count;
  const auto chosen = [&](I8 i) { return selected.empty() || selected[static_cast<std::size_t>(i)] != 0; };
  bool any = false;
  // Looks ahead for one chosen reflection, so that the loop header is never written without values
  // under it.
  for (I8 i = 0; i < n && !any; ++i) any = chosen(i);
  if (!any) return;
  unitln(unit, " loop_");
  for (const StarItem& item : items) unitln(unit, " " + item.label.substr(0, item.label.find_last_not_of(' ') + 1));
  std::vector<std::string> texts(items.size());
  for (I8 i = 0; i < n; ++i) {
    if (!chosen(i)) continue;
    // The buffer is reused: all its entries are overwritten for the next reflection, in the order
    // of the labels above.
    for (std::size_t j = 0; j < items.size(); ++j) texts[j] = text(items[j], i);
    write_values(unit, texts);
  }
}

}  // namespace qvx
