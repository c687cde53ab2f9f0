/*
 * Turns PDB text into models, chains, residues, conformers and atoms. load_pdb reads the file and
 * checks its encoding, process_pdb_contents drops REMARK lines and pads the rest, and
 * parse_pdb_loose runs LooseParser over the fixed columns. Bad atom records do not stop the parse:
 * their errors are gathered, and a single one empties the returned structure. Callers must
 * therefore look at the errors before they use the structure.
 */
#include "restraints/pdb_reader.hpp"

#include "restraints/text_util.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vorlane::restraints {

const std::string& Residue::name() const {
  // Static, because the function returns a reference that must outlive the call.
  static const std::string none;
  return conformers.empty() ? none : conformers.front().name;
}

std::size_t atom_count(const Structure& s) {
  std::size_t n = 0;
  for_each_atom(s, [&](auto&, auto&, auto&, auto&, auto&) { ++n; });
  return n;
}

bool is_hydrogen(const Atom& a) { return a.element == "H" || a.element == "D"; }

std::string render_errors(const std::vector<ReaderError>& errors) {
  std::string out;
  for (const ReaderError& e : errors) {
    if (!out.empty()) out += '\n';
    out += e.short_desc + ": " + e.long_desc;
    if (!e.context.empty()) out += " (" + e.context + ")";
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length; 0 marks a stray continuation byte or a byte that
    // cannot start a sequence.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 0x2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Smallest code point for each length, to refuse overlong forms: C0 80 decodes to 0 in two
    // bytes, below the minimum of 0x80. Surrogates are refused as well.
    static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

LoadResult load_pdb(const std::string& path) {
  LoadResult result;
  std::string text;
  std::string reason = read_whole_file(path, text);
  if (reason.empty() && !is_valid_utf8(text)) reason = "stream did not contain valid UTF-8";
  if (!reason.empty()) {
    result.errors.push_back({"error", "File read error", "Failed to read file " + path + ": " + reason, ""});
    return result;
  }
  return process_pdb_contents(text);
}

LoadResult process_pdb_contents(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size() + text.size() / 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    // Only a carriage return directly before a line feed belongs to the line end; one that closes
    // an unterminated last line stays.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.substr(0, 6) == "REMARK") continue;
    cleaned.append(line);
    // Short lines get blanks up to column 80, so a missing trailing field reads as blank. Longer
    // lines are kept whole.
    if (line.size() < 80) cleaned.append(80 - line.size(), ' ');
    cleaned.push_back('\n');
  }
  return parse_pdb_loose(cleaned);
}

namespace {

std::string_view field(std::string_view line, std::size_t first_col, std::size_t width) {
  // Columns count from 1. substr throws when its start is past the end, hence the test; a field
  // cut off by the line end comes back shorter.
  if (first_col - 1 >= line.size()) return {};
  return line.substr(first_col - 1, width);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Hybrid-36 numbers extend the fixed-width decimal fields past their decimal range.
bool decode_hybrid36(std::string_view s, std::size_t width, std::int64_t& out) {
  // Each position carries a power of 36, so the field must have its full width and callers pass it
  // untrimmed.
  if (s.size() != width) return false;
  auto digits_value = [&](char base_first, std::int64_t& v) {
    v = 0;
    for (char ch : s) {
      int d;
      if (ch >= '0' && ch <= '9') d = ch - '0';
      else if (base_first == 'A' && ch >= 'A' && ch <= 'Z') d = ch - 'A' + 10;
      else if (base_first == 'a' && ch >= 'a' && ch <= 'z') d = ch - 'a' + 10;
      else return false;
      v = v * 36 + d;
    }
    return true;
  };
  std::int64_t p10 = 1, p36 = 1;
  for (std::size_t i = 0; i < width; ++i) p10 *= 10, p36 *= 36;
  // For width 4, A000 is 10 * 46656 = 466560 in base 36. Subtracting that and adding 10000 makes
  // it 10000, the number after 9999.
  std::int64_t first10 = 10 * (p36 / 36);  // value of "A000.." in base 36
  std::int64_t v;
  if (s[0] >= 'A' && s[0] <= 'Z' && digits_value('A', v)) { out = v - first10 + p10; return true; }
  // Lower case carries on where upper case ends: ZZZZ gives 1223055 and a000 gives 1223056.
  if (s[0] >= 'a' && s[0] <= 'z' && digits_value('a', v)) { out = v - first10 + p10 + 26 * (p36 / 36); return true; }
  return false;
}

bool parse_int_field(std::string_view raw, std::size_t width, std::int64_t& out) {
  std::string_view t = trim(raw);
  // A blank field succeeds with 0; start_model then replaces that 0 with a number of its own.
  if (t.empty()) { out = 0; return true; }
  std::string_view digits = t.size() > 1 && t.front() == '+' ? t.substr(1) : t;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // The whole field must be consumed, or "12A" would pass as 12.
  if (ec == std::errc() && p == digits.data() + digits.size()) return true;
  return decode_hybrid36(raw, width, out);
}

bool parse_coordinate(std::string_view raw, double& out) {
  std::string t(trim(raw));
  if (t.empty()) return false;
  // strtod also reads nan, inf and hexadecimal numbers; the character test keeps them out. The
  // finite test below catches overflow, as in 1e999.
  for (char ch : t)
    if (!(std::isdigit(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '+' || ch == 'e' || ch == 'E'))
      return false;
  char* end = nullptr;
  out = std::strtod(t.c_str(), &end);
  return end == t.c_str() + t.size() && std::isfinite(out);
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return u;
}

// Element from the atom-name field when columns 77-78 are blank: a name whose
// first column is blank or a digit names a one-letter element in its second
// column; hydrogens of standard residues may start in the first column.
std::string infer_element(std::string_view name_field, bool hetero) {
  std::string f(name_field);
  f.resize(4, ' ');
  auto alpha = [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)) != 0; };
  // " CA " gives C and "1HB " gives H.
  if (f[0] == ' ' || std::isdigit(static_cast<unsigned char>(f[0]))) return alpha(f[1]) ? upper(f.substr(1, 1)) : "";
  if (!alpha(f[0])) return "";
  if (!hetero && (f[0] == 'H' || f[0] == 'h')) return "H";
  // In a HETATM record, "CA" starting in the first column gives CA; in an ATOM record the same
  // field falls through to C.
  if (hetero && alpha(f[1])) return upper(f.substr(0, 2));
  return upper(f.substr(0, 1));
}

struct LooseParser {
  LoadResult result;
  // Points into result.structure.models, whose growth may move the elements, so it is set anew
  // after each push_back. Null means that no model is open.
  Model* model = nullptr;
  std::size_t line_no = 0;

  void error(const std::string& what, std::string_view line) {
    result.errors.push_back({"error", "Invalid record", what + " on line " + std::to_string(line_no),
                             std::string(trim(line))});
  }

  Model& current_model() {
    // Atoms without a MODEL record before them, or after ENDMDL, get a model here, numbered by its
    // position.
    if (!model) {
      result.structure.models.push_back(Model{static_cast<std::int64_t>(result.structure.models.size() + 1), {}});
      model = &result.structure.models.back();
    }
    return *model;
  }

  void start_model(std::string_view line) {
    std::int64_t serial = 0;
    if (!parse_int_field(field(line, 11, 4), 4, serial) || serial == 0)
      serial = static_cast<std::int64_t>(result.structure.models.size() + 1);
    result.structure.models.push_back(Model{serial, {}});
    model = &result.structure.models.back();
  }

  void atom(std::string_view line, bool hetero) {
    Atom a;
    a.hetero = hetero;
    std::int64_t serial = 0, resseq = 0;
    // The numeric fields are checked before anything is added, so a refused record leaves no empty
    // chain or residue behind.
    if (!parse_int_field(field(line, 7, 5), 5, serial) || serial < 0) return error("Invalid atom serial number", line);
    if (!parse_int_field(field(line, 23, 4), 4, resseq)) return error("Invalid residue number", line);
    if (!parse_coordinate(field(line, 31, 8), a.x) || !parse_coordinate(field(line, 39, 8), a.y) ||
        !parse_coordinate(field(line, 47, 8), a.z))
      return error("Invalid coordinates", line);
    a.serial = static_cast<std::uint64_t>(serial);
    std::string_view name_field = field(line, 13, 4);
    a.name = std::string(trim(name_field));
    std::string element = upper(trim(field(line, 77, 2)));
    a.element = element.empty() ? infer_element(name_field, hetero) : element;
    std::string_view alt = field(line, 17, 1);
    char altloc = alt.empty() ? ' ' : alt[0];
    // Column 21 often holds a character of its own; only four-letter names
    // such as TIP3 are read through it.
    std::string resname(trim(field(line, 18, 3)));
    std::string chain_id(trim(field(line, 22, 1)));
    std::string_view ic = field(line, 27, 1);
    char icode = ic.empty() ? ' ' : ic[0];

    Model& m = current_model();
    // Only the last chain is compared: records in the order A, B, A make three chains, two of them
    // named A.
    if (m.chains.empty() || m.chains.back().id != chain_id) m.chains.push_back(Chain{chain_id, {}});
    Chain& c = m.chains.back();
    // The residue name plays no part here: two names under one number and insertion code become
    // conformers of one residue.
    if (c.residues.empty() || c.residues.back().number != resseq || c.residues.back().icode != icode)
      c.residues.push_back(Residue{resseq, icode, {}});
    Residue& r = c.residues.back();
    Conformer* k = nullptr;
    for (Conformer& cand : r.conformers)
      if (cand.altloc == altloc && cand.name == resname) k = &cand;
    if (!k) {
      r.conformers.push_back(Conformer{resname, std::string(trim(field(line, 18, 4))), altloc, {}});
      k = &r.conformers.back();
    }
    k->atoms.push_back(std::move(a));
  }

  void run(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t nl = text.find('\n', pos);
      std::size_t end = nl == std::string_view::npos ? text.size() : nl;
      std::string_view line = text.substr(pos, end - pos);
      pos = end + 1;
      ++line_no;
      // The whole record name is compared, so ENDMDL is not taken for END, which stops the parse.
      std::string_view record = trim(field(line, 1, 6));
      if (record == "ATOM") atom(line, false);
      else if (record == "HETATM") atom(line, true);
      else if (record == "MODEL") start_model(line);
      else if (record == "ENDMDL") model = nullptr;
      else if (record == "END") break;
    }
  }
};

}  // namespace

LoadResult parse_pdb_loose(std::string_view text) {
  LooseParser p;
  p.run(text);
  if (!p.result.errors.empty()) p.result.structure = Structure{};
  // A member of a local is not moved implicitly on return; without std::move the whole result
  // would be copied.
  return std::move(p.result);
}

}  // namespace vorlane::restraints
