/*
 * Reads a JSON list of interactors into Interactor values and loads the structure files they name.
 * A recursive-descent reader walks the text with one position, pos_, which error() turns into line
 * and column. document reads the outer array, record one element in object or array form, and
 * field sends each value to the reader for its type. Errors in the JSON come back in the result's
 * error text, whereas a structure that fails to load ends the run.
 */
#include "restraints/interactor_file.hpp"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "restraints/errors.hpp"
#include "restraints/pdb_reader.hpp"
#include "restraints/text_util.hpp"

namespace vorlane::restraints {

namespace {

// The reader maps straight onto Interactor so that every error, including a
// missing, duplicate or out-of-range field, carries its line and column.
struct JsonError {
  std::string message;
};

class Reader {
 public:
  // Keeps a view, so the text must outlive the reader.
  explicit Reader(std::string_view text) : s_(text) {}

  std::vector<Interactor> document() {
    skip_ws();
    if (at_end()) error("EOF while parsing a value");
    if (peek() != '[') type_error("a sequence");
    ++pos_;
    Nest nest(*this);
    std::vector<Interactor> list;
    if (!close_or_first(']')) {
      do list.push_back(record());
      while (next_or_close(']'));
    }
    skip_ws();
    if (!at_end()) {
      // Steps over the offending character so that the column counts it.
      ++pos_;
      error("trailing characters");
    }
    return list;
  }

  [[noreturn]] void error(const std::string& what) const {
    // Counts from the start of the text, which costs nothing until something fails. pos_ is the
    // next unread byte, so the column is that of the last character consumed. UTF-8 continuation
    // bytes (10xxxxxx) are not counted: a two-byte letter raises the column by 1.
    std::size_t line = 1, col = 0;
    for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) {
      if (s_[i] == '\n') line++, col = 0;
      else if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) ++col;
    }
    throw JsonError{what + " at line " + std::to_string(line) + " column " + std::to_string(col)};
  }

 private:
  // Arrays and objects open at once, counted wherever they stand (ignored
  // values too): the reader recurses into each, so a deeper file is refused
  // before it can exhaust the stack.
  static constexpr int kMaxDepth = 512;

  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;

  // Entered just after the opening bracket, so that an error names it.
  class Nest {
   public:
    explicit Nest(Reader& r) : r_(r) {
      // Tested before counting: if this throws, the destructor does not run, so depth_ must not
      // have been raised yet. The 512th open bracket passes, the 513th is refused.
      if (r_.depth_ == kMaxDepth) r_.error("recursion limit exceeded");
      ++r_.depth_;
    }
    ~Nest() { --r_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Reader& r_;
  };

  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }
  void expect_more() {
    skip_ws();
    if (at_end()) error("EOF while parsing a value");
  }
  // After an opening bracket: true when it closes at once.
  bool close_or_first(char close) {
    expect_more();
    if (peek() == close) { ++pos_; return true; }
    return false;
  }
  // After an element: true when another follows.
  bool next_or_close(char close) {
    expect_more();
    if (peek() == ',') {
      ++pos_;
      // Looks past the comma, because JSON allows no closing bracket there.
      expect_more();
      if (peek() == close) error("trailing comma");
      return true;
    }
    if (peek() == close) { ++pos_; return false; }
    ++pos_;
    error(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
  }

  // What the next value is, for type errors.
  std::string describe() {
    expect_more();
    // Reads the value only to name it, then restores pos_ so that type_error can skip it. A
    // malformed value raises its own error, here or in that skip, instead of a type error.
    std::size_t save = pos_;
    std::string d;
    switch (peek()) {
      case '"': d = "string " + quote_text(string_value()); break;
      case '{': d = "map"; break;
      case '[': d = "sequence"; break;
      case 't': case 'f': d = "boolean `" + std::string(peek() == 't' ? "true" : "false") + "`"; break;
      case 'n': d = "null"; break;
      default: {
        Number n = number();
        d = (n.integer ? "integer `" : "floating point `") + std::string(n.text) + "`";
      }
    }
    pos_ = save;
    return d;
  }
  [[noreturn]] void type_error(const std::string& expected) {
    std::string d = describe();
    skip_value();
    error("invalid type: " + d + ", expected " + expected);
  }

  void literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) error("expected value");
    pos_ += word.size();
  }

  struct Number {
    std::string_view text;
    bool integer;
  };
  Number number() {
    // Follows the JSON grammar, which is narrower than strtod: no plus sign, no bare point and no
    // leading zeros. In "01" the number ends after the 0, and the 1 then fails where a comma or
    // bracket is expected.
    std::size_t start = pos_;
    auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    if (!at_end() && peek() == '-') ++pos_;
    if (!digit()) error("expected value");
    if (peek() == '0') ++pos_;
    else while (digit()) ++pos_;
    // A fraction or exponent clears this by spelling, not by value: 2e1 counts as floating point.
    bool integer = true;
    if (!at_end() && peek() == '.') {
      ++pos_;
      integer = false;
      if (!digit()) error("invalid number");
      while (digit()) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      integer = false;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digit()) error("invalid number");
      while (digit()) ++pos_;
    }
    return {s_.substr(start, pos_ - start), integer};
  }

  static void put_utf8(std::string& out, std::uint32_t cp) {
    // Each byte after the first carries six bits of the code point: 0xE9 becomes 0xC3 0xA9.
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) out += static_cast<char>(0xC0 | (cp >> 6)), out += static_cast<char>(0x80 | (cp & 0x3F));
    else if (cp < 0x10000)
      out += static_cast<char>(0xE0 | (cp >> 12)), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          out += static_cast<char>(0x80 | (cp & 0x3F));
    else
      out += static_cast<char>(0xF0 | (cp >> 18)), out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  std::uint32_t hex4() {
    if (pos_ + 4 > s_.size()) { pos_ = s_.size(); error("EOF while parsing a string"); }
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char ch = s_[pos_++];
      int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
      if (d < 0) error("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
  }
  std::string string_value() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      if (at_end()) error("EOF while parsing a string");
      char ch = s_[pos_++];
      if (ch == '"') return out;
      // JSON requires control characters in strings to be escaped; the cast keeps bytes of 0x80
      // and above from counting as negative.
      if (static_cast<unsigned char>(ch) < 0x20) error("control character (\\u0000-\\u001F) found while parsing a string");
      if (ch != '\\') { out += ch; continue; }
      if (at_end()) error("EOF while parsing a string");
      char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp = hex4();
          // A low surrogate cannot come first, and a high one needs a second escape with a low one
          // right after it; half a pair has no valid UTF-8 form.
          if (cp >= 0xDC00 && cp <= 0xDFFF) error("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.substr(pos_, 2) != "\\u") error("unexpected end of hex escape");
            pos_ += 2;
            std::uint32_t lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) error("lone leading surrogate in hex escape");
            // Joins the pair: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default: error("invalid escape");
      }
    }
  }

  void skip_value() {
    // Checks the syntax of a value while dropping it, so broken JSON in an unknown field is still
    // an error. Duplicate keys inside are not noticed.
    expect_more();
    char ch = peek();
    if (ch == '"') { string_value(); return; }
    if (ch == 't') return literal("true");
    if (ch == 'f') return literal("false");
    if (ch == 'n') return literal("null");
    if (ch == '[') {
      ++pos_;
      Nest nest(*this);
      if (close_or_first(']')) return;
      do skip_value();
      while (next_or_close(']'));
      return;
    }
    if (ch == '{') {
      ++pos_;
      Nest nest(*this);
      if (close_or_first('}')) return;
      do {
        key();
        skip_value();
      } while (next_or_close('}'));
      return;
    }
    number();
  }

  std::string key() {
    expect_more();
    if (peek() != '"') error("key must be a string");
    std::string k = string_value();
    expect_more();
    if (peek() != ':') error("expected `:`");
    ++pos_;
    return k;
  }

  bool null_next() {
    expect_more();
    // One letter decides, since no other JSON value starts with n; literal then checks the rest.
    if (peek() != 'n') return false;
    literal("null");
    return true;
  }

  template <class Int>
  Int integer(const char* expected) {
    expect_more();
    // Tested before number(), so that a string or map yields a type error rather than "expected
    // value".
    if (!(peek() == '-' || (peek() >= '0' && peek() <= '9'))) type_error(expected);
    Number n = number();
    if (!n.integer) error("invalid type: floating point `" + std::string(n.text) + "`, expected " + expected);
    // Parsed as long long first, then held against the range of Int: 40000 fits u16 but is refused
    // as i16, and a number too large for long long fails through ec.
    long long v = 0;
    auto [p, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
    if (ec != std::errc() || v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max())
      error("invalid value: integer `" + std::string(n.text) + "`, expected " + expected);
    return static_cast<Int>(v);
  }
  double real() {
    expect_more();
    if (!(peek() == '-' || (peek() >= '0' && peek() <= '9'))) type_error("f64");
    Number n = number();
    // strtod needs a terminated string, which a view into the text is not.
    return std::strtod(std::string(n.text).c_str(), nullptr);
  }
  bool boolean() {
    expect_more();
    if (peek() == 't') { literal("true"); return true; }
    if (peek() == 'f') { literal("false"); return false; }
    type_error("a boolean");
  }
  std::string text() {
    expect_more();
    if (peek() != '"') type_error("a string");
    return string_value();
  }
  template <class F>
  void sequence(F&& element) {
    // Calls element once per item with pos_ at the item; element must consume exactly that item.
    expect_more();
    if (peek() != '[') type_error("a sequence");
    ++pos_;
    Nest nest(*this);
    if (close_or_first(']')) return;
    do element();
    while (next_or_close(']'));
  }
  template <class Int>
  std::set<Int> int_set(const char* expected) {
    std::set<Int> out;
    sequence([&] { out.insert(integer<Int>(expected)); });
    return out;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    sequence([&] { out.push_back(text()); });
    return out;
  }
  template <class T, class F>
  std::optional<T> optional(F&& read) {
    // An explicit null and an absent key end the same way, with an empty optional.
    if (null_next()) return std::nullopt;
    return read();
  }

  // Field i of the record, in the order of the array form.
  static constexpr const char* kFields[18] = {
      "id", "chain", "active", "active_atoms", "passive", "passive_atoms", "target", "target_distance",
      "lower_margin", "upper_margin", "structure", "pdb", "passive_from_active", "passive_from_active_radius",
      "surface_as_passive", "filter_buried", "filter_buried_cutoff", "wildcard"};
  static int field_index(const std::string& k) {
    // The index found here also selects the case in field() and the slot in seen, so kFields,
    // field() and required() must change together.
    for (int i = 0; i < 18; ++i)
      if (k == kFields[i]) return i;
    return -1;
  }
  static bool required(int i) { return i == 0 || i == 1 || i == 2 || i == 4 || i == 6; }

  void field(Interactor& x, int i) {
    auto real_opt = [&] { return optional<double>([&] { return real(); }); };
    auto bool_opt = [&] { return optional<bool>([&] { return boolean(); }); };
    switch (i) {
      case 0: x.id = integer<std::uint16_t>("u16"); break;
      case 1: x.chain = text(); break;
      case 2: x.active = int_set<std::int16_t>("i16"); break;
      case 3: x.active_atoms = optional<std::vector<std::string>>([&] { return names(); }); break;
      case 4: x.passive = int_set<std::int16_t>("i16"); break;
      case 5: x.passive_atoms = optional<std::vector<std::string>>([&] { return names(); }); break;
      case 6: x.target = int_set<std::uint16_t>("u16"); break;
      case 7: x.target_distance = real_opt(); break;
      case 8: x.lower_margin = real_opt(); break;
      case 9: x.upper_margin = real_opt(); break;
      case 10: x.structure = optional<std::string>([&] { return text(); }); break;
      case 11:
        // No output depends on an embedded structure; only null is taken.
        if (!null_next()) type_error("null (an embedded structure is not supported)");
        break;
      case 12: x.passive_from_active = bool_opt(); break;
      case 13: x.passive_from_active_radius = real_opt(); break;
      case 14: x.surface_as_passive = bool_opt(); break;
      case 15: x.filter_buried = bool_opt(); break;
      case 16: x.filter_buried_cutoff = real_opt(); break;
      case 17: x.wildcard = optional<std::string>([&] { return text(); }); break;
    }
  }

  Interactor record() {
    expect_more();
    Interactor x;
    // The array form gives the fields by position and needs all 18, with null for optional ones
    // that have no value.
    if (peek() == '[') {
      ++pos_;
      Nest nest(*this);
      int count = 0;
      if (!close_or_first(']')) {
        do {
          // Checked before reading, so a 19th element is refused and field() gets no index past
          // 17.
          if (count == 18) error("invalid length, expected struct Interactor with 18 elements");
          field(x, count++);
        } while (next_or_close(']'));
      }
      if (count < 18)
        error("invalid length " + std::to_string(count) + ", expected struct Interactor with 18 elements");
      return x;
    }
    if (peek() != '{') type_error("struct Interactor");
    ++pos_;
    Nest nest(*this);
    bool seen[18] = {};
    if (!close_or_first('}')) {
      do {
        std::string k = key();
        int i = field_index(k);
        // continue jumps to the loop condition, so next_or_close still consumes the separator.
        // Unknown keys may repeat, as they have no slot in seen.
        if (i < 0) { skip_value(); continue; }
        if (seen[i]) error("duplicate field `" + k + "`");
        seen[i] = true;
        field(x, i);
      } while (next_or_close('}'));
    }
    for (int i = 0; i < 18; ++i)
      if (required(i) && !seen[i]) error(std::string("missing field `") + kFields[i] + "`");
    return x;
  }
};

}  // namespace

InteractorList parse_interactors(std::string_view text) {
  InteractorList result;
  Reader reader(text);
  try {
    // Checked first, because the reader copies bytes of 0x80 and above into strings as they are.
    // Nothing has been read yet, so the position given is the start.
    if (!is_valid_utf8(text)) reader.error("invalid UTF-8");
    result.interactors = reader.document();
  } catch (const JsonError& e) {
    result.interactors.clear();
    result.error = e.message;
  }
  return result;
}

InteractorList read_json_file(const std::string& path) {
  InteractorList result;
  std::string text;
  std::string reason = read_whole_file(path, text);
  if (!reason.empty()) {
    result.error = "Could not read " + path + ": " + reason;
    return result;
  }
  result = parse_interactors(text);
  if (!result.error.empty()) return result;
  // A relative structure path counts from the folder of the JSON file, not from the working
  // directory; an absolute one replaces dir when joined. For data/in.json naming a.pdb the result
  // is data/a.pdb.
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  for (Interactor& x : result.interactors) {
    if (!x.structure || x.structure->empty()) continue;
    std::string resolved = dir.empty() ? *x.structure : (dir / *x.structure).string();
    // On success this also stores the resolved path in x.structure, replacing the one read from
    // the JSON.
    std::string errors = x.load_structure(resolved);
    // Unlike the errors above, this one is thrown and ends the run with status 1.
    if (!errors.empty()) fail(kStatusReported, "Error opening " + quote_text(resolved) + "\n" + errors);
  }
  return result;
}

}  // namespace vorlane::restraints
