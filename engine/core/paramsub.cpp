#include "engine/core/paramsub.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/records.hpp"
#include "engine/core/reset.hpp"
#include "engine/core/symbols.hpp"

namespace qvx {

ParState parstate;

namespace {

std::size_t sz(I8 n) { return static_cast<std::size_t>(n > 0 ? n : 0); }

I8 strm() { return std::clamp<I8>(comand.nstrm, 1, MXSTRM); }
I8& top() { return defpool.pending[strm()]; }

// ---- guard against parameters that refer back to themselves ----------------------------
// X holding &X (directly, or through Y holding &X) would be expanded for ever.
// Every expansion remembers which part of the line its value now occupies; a
// reference that lies inside the text of an expansion of the same parameter is
// a cycle. Pending lines made by an expansion carry the regions with them.
struct Region {
  I8 rec;
  I8 start;  // 1-based, inclusive
  I8 end;    // exclusive
};
std::vector<Region> regions;            // of the line being scanned
std::string snapshot;                   // that line as the regions describe it
I8 lastpos = 0;
std::unordered_map<I8, std::vector<Region>> lineprov;  // pending line -> its regions

void track_line(std::string_view text, I8 pos) {
  if (pos < lastpos || text != snapshot) regions.clear();
  lastpos = pos;
  std::erase_if(regions, [pos](const Region& r) { return r.end <= pos; });
}

bool in_cycle(I8 rec, I8 pos) {
  return std::any_of(regions.begin(), regions.end(),
                     [&](const Region& r) { return r.rec == rec && r.start <= pos && pos < r.end; });
}

// What the last defsubexpa made: its lines (the top line first) and where the
// text after the reference starts in the last of them.
struct Expansion {
  std::vector<I8> lines;
  I8 tailpos = 0;
  I8 rec = 0;
  I8 reflen = 0;
};
Expansion lastexp;

void set_line_text(I8 r, std::string_view s) { defsetline(r, s); }

// Replaces reflen characters at pos of the top pending line by repl.
void replace_top(I8 pos, I8 reflen, std::string_view repl) {
  std::string t(defvalue(top()));
  t.replace(sz(pos - 1), sz(reflen), repl);
  set_line_text(top(), t);
}

bool isbody(I8 r) { return defname(r) == "BODY"; }

std::string flagtext(const DefFlags& f) {
  char buf[VARMAX + 8];
  I8 n = 0;
  defaddflg(buf, n, f);
  return std::string(buf, sz(n));
}

// ---- one reference on the top pending line ------------------------------------------------

struct Ref {
  bool dbl = false;
  I8 reflen = 0;       // characters of the reference in the line
  std::string bare;    // name without flags
  I8 removed = 0;      // flag characters in front of the name
  DefFlags flags;
};

bool collect(std::string_view text, I8 pos, Ref& ref) {
  const std::size_t i = sz(pos - 1);
  const char lead = text[i];
  std::size_t k = i + 1;
  if (k < text.size() && text[k] == lead) {
    ref.dbl = true;
    ++k;
  }
  std::string name;
  while (k < text.size() && static_cast<I8>(name.size()) < VARMAX) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    bool ok = chartab.cls[c] > 3 && c != '"' && chartab.upper[c] != ' ';
    if (c == '&') ok = !name.empty() && (name.back() == '_' || name.back() == '%');
    if (!ok) break;
    name += chartab.upper[c];
    ++k;
  }
  if (!name.empty() && name.back() == '.') {
    name.pop_back();
    --k;
  }
  if (name.empty()) return false;
  ref.reflen = static_cast<I8>(k - i);
  char nb[VARMAX + 8];
  std::memcpy(nb, name.data(), name.size());
  I8 nl = static_cast<I8>(name.size());
  defgetflg(nb, nl, true, ref.removed, ref.flags);
  if (ref.dbl) ref.flags.strip = true;
  ref.bare.assign(nb, sz(nl));
  return !ref.bare.empty();
}

// Definition mode: the reference is written back naming the scope it refers to.
// Returns 1 when it changed the line, 0 when not, -1 when it is to be expanded.
int capture(I8 pos, char lead, const Ref& ref) {
  I8 lev = 0;
  bool present = false;
  defgetsco(ref.bare, lev, present);
  if (!ref.flags.expand) {
    if (present) return 0;
    char buf[VARMAX + 40];
    I8 n = static_cast<I8>(std::min<std::size_t>(ref.bare.size(), VARMAX));
    std::memcpy(buf, ref.bare.data(), sz(n));
    defaddsco(buf, n, defpool.tagscope, false);
    defaddflg(buf, n, ref.flags);
    replace_top(pos, ref.reflen, std::string(1, lead) + std::string(buf, sz(n)));
    return 1;
  }
  if (lead == '&') return -1;
  std::string word = std::string("$") + (ref.flags.strip ? "STRIP%" : "") + ref.bare;
  bool found = false;
  char type[2];
  R8 rv = 0;
  C8 cv{};
  wdsub(word, found, type, rv, cv);
  replace_top(pos, ref.reflen, found ? word : std::string());
  return 1;
}

// A cycle found at a position is reported once, not again when the caller
// looks at the same unchanged text.
I8 cyclepos = 0;
std::string cycleline;

void report_cycle(std::string_view name, I8 pos) {
  cyclepos = pos;
  cycleline.clear();
  outln(" %DEFSUBPAR-ERR: parameter refers to itself, left unexpanded: &" + std::string(name));
}

// defsubat: expands the reference at pos of the top pending line; true when
// the line changed.
bool subat(I8 pos, bool display) {
  lastexp = Expansion{};
  const std::string text(defvalue(top()));
  const char lead = text[sz(pos - 1)];
  Ref ref;
  if (!collect(text, pos, ref)) return false;
  if (parstate.defmode) {
    const int c = capture(pos, lead, ref);
    if (c >= 0) return c == 1;
  }
  const std::string nm = symnorm(ref.bare);
  I8 len = static_cast<I8>(nm.size()), lev = defpool.depth, rec = 0;
  bool found = false, partial = false;
  deffindrec(nm, len, lev, 2, false, found, rec, partial, false);
  const bool leading = !found && partial && rec != 0;
  const bool atomic = found && defpool.child[rec] == 0;
  const DefFlags& fl = ref.flags;
  if (atomic || leading) {
    if (in_cycle(rec, pos)) {
      report_cycle(nm.substr(0, sz(len)), pos);
      return false;
    }
    // A leading part replaces only its own characters; the rest of the name follows it.
    const I8 partlen = leading ? 1 + (ref.dbl ? 1 : 0) + ref.removed + len : ref.reflen;
    const std::string_view v = defvalue(rec);
    if (!v.empty() && (v[0] == '$' || v[0] == '&')) {
      defsubexpa(pos, partlen, rec, display, leading, true, 0, false, false, fl);
      return true;
    }
    if (leading) {
      defsubexpa(pos, partlen, rec, display, true, false, 0, false, false, fl);
      return true;
    }
    if (!fl.exist && !fl.blank) {
      defsubexpa(pos, partlen, rec, display, false, false, 0, fl.strip, fl.quote && !v.starts_with('"'), fl);
      return true;
    }
  } else if (found || (!fl.exist && !fl.blank)) {
    return false;  // a compound, or a name no level holds: the reference stays
  }
  bool truth = found;
  if (fl.blank) {
    bool blank = true;
    if (found) defchkblk(rec, blank);
    truth = blank;
  }
  replace_top(pos, ref.reflen, truth ? "TRUE " : "FALSE ");
  return true;
}

// Regions of the line after an expansion at pos changed it from oldlen to newlen.
void update_regions(I8 pos, I8 oldlen, I8 newlen, I8 reflen) {
  const bool multi = lastexp.lines.size() > 1;
  std::vector<Region> outer;
  for (Region& r : regions) {
    if (r.start > pos || pos >= r.end) continue;
    outer.push_back(r);
    r.end = multi ? newlen + 1 : r.end + (newlen - oldlen);
  }
  if (lastexp.rec == 0) return;
  regions.push_back({lastexp.rec, pos, multi ? newlen + 1 : lastexp.tailpos});
  for (std::size_t i = 1; i < lastexp.lines.size(); ++i) {
    const bool last = i + 1 == lastexp.lines.size();
    std::vector<Region> prov;
    const I8 whole = VARMAX + 2;
    prov.push_back({lastexp.rec, 1, last ? lastexp.tailpos : whole});
    for (const Region& r : outer) prov.push_back({r.rec, 1, last ? lastexp.tailpos + (r.end - pos - reflen) : whole});
    lineprov[lastexp.lines[i]] = std::move(prov);
  }
}

}  // namespace

I8 defpushline(std::string_view text, I8 mark) {
  I8 r = 0;
  defnewrec(r);
  if (r == 0) return 0;
  set_line_text(r, text);
  defpool.namlen[r] = mark;
  defpool.sib[r] = top();
  top() = r;
  lineprov.erase(r);
  return r;
}

void defsubpar(char* line, I8 maxlen, I8& len, I8 pos, bool display) {
  // LITERAL copies the text as written: with $-substitution off for a display
  // line, &-references stay too.
  const bool amp_on = parstate.ampsubst && !(display && !lcomnd.subst);
  for (;;) {
    if (pos < 1 || pos + 2 > len) return;
    char* p = line + (pos - 1);
    if (p[0] != '&' && !(p[0] == '$' && parstate.defmode)) return;
    if (p[0] == '&' && p[1] == '?') return;
    if (p[0] == '&' && p[1] == '%' && (p[2] == 'K' || p[2] == 'N')) {
      const bool open = p[2] == 'N';
      std::memset(p, ' ', 3);
      if (open) {
        defnewscope();
      } else {
        defkilscope();
      }
      return;
    }
    if (!amp_on) return;
    const std::string_view act(ccomnd.endact[std::clamp<I8>(comand.nend, 0, ENDMAX)], 4);
    if (comand.nend > 0 && act != "GO  " && act != "SCAN") return;
    const std::string before(line, sz(len));
    if (pos == cyclepos && before == cycleline) {
      cyclepos = 0;
      return;
    }
    track_line(before, pos);
    const I8 r = defpushline(before, 0);
    if (r == 0) return;
    const bool changed = subat(pos, display);
    const I8 t = top();
    const I8 n = std::min(defpool.vallen[t], maxlen);
    std::memcpy(line, defpool.val[t], sz(n));
    top() = defpool.sib[t];
    lineprov.erase(t);
    deffreerec(t, false);
    const I8 oldlen = len;
    len = n;
    if (cyclepos == pos && cycleline.empty()) cycleline.assign(line, sz(len));
    if (!changed) return;
    update_regions(pos, oldlen, len, lastexp.reflen);
    snapshot.assign(line, sz(len));
    if (std::string_view(line, sz(len)) == before) return;
  }
}

void defsubexpa(I8 pos, I8 reflen, I8 rec, bool display, bool keep, bool isref, int mode, bool strip,
                bool quote, const DefFlags& flags) {
  const I8 t = top();
  const std::string text(defvalue(t));
  const std::size_t at = std::min(sz(pos - 1), text.size());
  const std::string tail = at + sz(reflen) < text.size() ? text.substr(at + sz(reflen)) : std::string();
  std::vector<std::string> out{text.substr(0, at)};
  const std::string prefix = display ? "DISPLAY " : "";
  const std::string ftext = isref ? flagtext(flags) : std::string();
  I8 start = rec;
  if (mode == 2) {
    while (start != 0 && !isbody(start)) start = defpool.cont[start];
  }
  // A line made here has the room of a command line: 264 characters and the
  // blank that ends them.
  bool first = true, failed = false;
  for (I8 p = start; p != 0; p = defpool.cont[p]) {
    if (mode == 1 && p != start && isbody(p)) break;
    if (defpool.vallen[p] < 1) {
      wrndie(-5, "DEFSUBEXPA", "Attempted to use an undefined parameter.");
      failed = true;
      break;
    }
    std::string v(defvalue(p));
    if (strip) std::erase(v, '"');
    const I8 nx = defpool.cont[p];
    const bool last = nx == 0 || (mode == 1 && isbody(nx));
    if (quote && first) v.insert(0, 1, '"');
    if (quote && last) v.insert(v.empty() ? 0 : v.size() - 1, 1, '"');
    if (isref && first && !v.empty()) v.insert(1, ftext);
    const std::size_t extra = keep ? tail.size() : 0;
    if (!first) out.push_back(prefix);
    if (out.back().size() + v.size() + extra > sz(LINMAX) && first) {
      // Start a new line; a word that the value continues moves along with it.
      std::string moved;
      if (keep) {
        std::string& cur = out.back();
        std::size_t b = cur.size();
        while (b > 0 && chartab.cls[static_cast<unsigned char>(cur[b - 1])] >= 10 && cur[b - 1] != ' ') --b;
        moved = cur.substr(b);
        cur.erase(b);
        if (cur.empty() || cur.back() != ' ') cur += ' ';
      }
      out.push_back(prefix + moved);
    }
    if (out.back().size() + v.size() + extra > sz(LINMAX)) {
      wrndie(-5, "DEFSUBEXPA",
             keep ? "Insufficient room on the line to expand parameter."
                  : "Insufficient room on the DISPLAY line to expand parameter.");
      failed = true;
      break;
    }
    out.back() += v;
    first = false;
  }
  if (mode == 2 && !failed) {
    // The closing marker gets a line of its own: on the last body line a
    // comment would hide it, and a DISPLAY there would print the statements
    // that follow the call instead of running them.
    out.push_back(" &%K ");
  }
  // The text after the reference takes the place of the blank that ends the value.
  std::string& lastl = out.back();
  const bool inserted = !first || mode == 2;
  if (lastl.size() - (inserted && !lastl.empty() && lastl.back() == ' ' ? 1 : 0) + tail.size() <= sz(LINMAX)) {
    if (inserted && !lastl.empty() && lastl.back() == ' ' && !tail.empty()) lastl.pop_back();
    lastexp.tailpos = static_cast<I8>(lastl.size()) + 1;
    lastl += tail;
  } else {
    out.push_back(tail);
    lastexp.tailpos = 1;
  }
  lastexp.rec = rec;
  lastexp.reflen = reflen;
  lastexp.lines.assign(1, t);
  set_line_text(t, out[0]);
  I8 prev = t;
  for (std::size_t i = 1; i < out.size(); ++i) {
    I8 r = 0;
    defnewrec(r);
    if (r == 0) break;
    set_line_text(r, out[i]);
    defpool.namlen[r] = defpool.namlen[t];
    defpool.sib[r] = defpool.sib[prev];
    defpool.sib[prev] = r;
    lineprov.erase(r);
    lastexp.lines.push_back(r);
    prev = r;
  }
}

void defgetlin(char* line, I8 maxlen, I8& len, bool& got, bool force) {
  got = false;
  const I8 t = top();
  if (t == 0 || (defpool.namlen[t] != 0 && !force)) return;
  len = std::min(std::max<I8>(defpool.vallen[t], 0), maxlen);
  std::memcpy(line, defpool.val[t], sz(len));
  top() = defpool.sib[t];
  auto it = lineprov.find(t);
  regions.clear();
  if (it != lineprov.end()) {
    regions = std::move(it->second);
    lineprov.erase(it);
  }
  snapshot.assign(line, sz(len));
  lastpos = 0;
  defpool.sib[t] = 0;
  deffreerec(t, false);
  got = true;
}

void defclose(I8 stream) {
  if (stream < 1 || stream > MXSTRM) return;
  for (I8 r = defpool.pending[stream]; r != 0; r = defpool.sib[r]) lineprov.erase(r);
  deffreerec(defpool.pending[stream], true);
  defpool.pending[stream] = 0;
}

void reset_paramsub() {
  renew(parstate);
  lastpos = 0;
  renew(lastexp);
  cyclepos = 0;
  cycleline.clear();
}

}  // namespace qvx
