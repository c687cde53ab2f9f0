/*
 * Turns the command-line words into a Cli value, or prints help, the version or an error and gives
 * the exit status. One table of subcommands drives both the help text and the parsing, so a new
 * argument needs an entry there, and a branch in store() if none fits. parse_command_line handles
 * the first word, parse_sub assigns the rest to options and positionals, and store converts the
 * values. Errors travel as a thrown UsageError, which parse_command_line catches and prints with
 * the usage line.
 */
#include "restraints/cli.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <strings.h>

namespace vorlane::restraints {

// The parser is our own: the rules for words that begin with a hyphen
// (negative numbers are never values of their own), the lone double hyphen and
// the exit status 2 for every error are stricter than general parsers apply.
namespace {

constexpr const char* kProgram = "vorlane-restraints";
constexpr const char* kVersion = "0.10.0";
constexpr const char* kAbout = "Generate restraints to be used in VORLANE";

enum class Kind { Text, Real, Unsigned, ResidueGroup };

struct ArgDef {
  // Also the option's spelling after the two hyphens and the key by which store() picks the Cli
  // field.
  const char* id;
  const char* value_name;
  const char* help;
  Kind kind;
  bool option;  // "--id" rather than positional
  bool repeatable;
  bool required;
  const char* shown_default;
};

struct SubDef {
  const char* name;
  const char* about;
  Cli::Command command;
  std::vector<ArgDef> args;
};

const ArgDef kPml{"pml", "output.pml", "PyMol Script (.pml) output file", Kind::Text, true, false, false, nullptr};
const ArgDef kPdbInput{"input", "INPUT", "PDB file", Kind::Text, false, false, true, nullptr};
const ArgDef kCutoff{"cutoff", "CUTOFF", "Cutoff distance for interface residues", Kind::Real, false, false, true, nullptr};

const std::vector<SubDef>& subcommands() {
  // Positional entries take words in the order listed here. The table is built once and not
  // changed afterwards, so pointers to its entries stay valid for the whole run.
  static const std::vector<SubDef> subs = {
      {"tbl", "Generate TBL file from input file", Cli::Command::Tbl,
       {{"input", "INPUT", "Input file", Kind::Text, false, false, true, nullptr}, kPml}},
      {"ti", "Generate true-interface restraints from a PDB file", Cli::Command::Ti, {kPdbInput, kCutoff, kPml}},
      {"unambig-ti", "Generate unambiguous true-interface restraints from a PDB file", Cli::Command::UnambigTi,
       {kPdbInput, kCutoff, kPml}},
      {"restraint", "Generate unambiguous restraints to keep molecules together during docking",
       Cli::Command::Restraint, {kPdbInput, kPml}},
      {"interface", "List residues in the interface", Cli::Command::Interface, {kPdbInput, kCutoff}},
      {"z", "Generate Z-restraints for a protein", Cli::Command::Z,
       {{"input", "INPUT", "Input file", Kind::Text, false, false, true, nullptr},
        {"output", "OUTPUT", "Filename of the output shape beads to be used in Z-restraints", Kind::Text, false,
         false, true, nullptr},
        {"residues", "RESIDUES", "Group of residue indexes (can be specified multiple times)", Kind::ResidueGroup,
         true, true, true, nullptr},
        {"grid_spacing", "GRID_SPACING", "Spacing between two beads in Angstrom", Kind::Real, false, false, true,
         "2.0"},
        {"grid_size", "GRID_SIZE", "Size in xy dimension", Kind::Unsigned, false, false, true, "10"}}},
  };
  return subs;
}

std::string arg_label(const ArgDef& a) {
  return a.option ? std::string("--") + a.id + " <" + a.value_name + ">" : std::string("<") + a.value_name + ">";
}

std::string usage_line(const SubDef* sub) {
  if (!sub) return std::string("Usage: ") + kProgram + " <COMMAND>";
  std::string u = std::string("Usage: ") + kProgram + " " + sub->name;
  bool optional_options = std::any_of(sub->args.begin(), sub->args.end(), [](auto& a) { return a.option && !a.required; });
  if (optional_options) u += " [OPTIONS]";
  for (const ArgDef& a : sub->args)
    if (a.option && a.required) u += " " + arg_label(a);
  for (const ArgDef& a : sub->args)
    if (!a.option) u += " " + arg_label(a);
  return u;
}

void table(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t width = 0;
  // The widest left cell sets the column: with "-h, --help" (10) and "-V, --version" (13) the
  // first gets 5 spaces before its text, the second 2.
  for (auto& r : rows) width = std::max(width, r.first.size());
  for (auto& r : rows) out += "  " + r.first + std::string(width - r.first.size() + 2, ' ') + r.second + "\n";
}

std::string main_help() {
  std::string h = std::string(kAbout) + "\n\n" + usage_line(nullptr) + "\n\nCommands:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const SubDef& s : subcommands()) rows.push_back({s.name, s.about});
  rows.push_back({"help", "Print this message or the help of the given subcommand(s)"});
  table(h, rows);
  h += "\nOptions:\n";
  table(h, {{"-h, --help", "Print help"}, {"-V, --version", "Print version"}});
  return h;
}

std::string sub_help(const SubDef& s) {
  std::string h = std::string(s.about) + "\n\n" + usage_line(&s) + "\n\nArguments:\n";
  std::vector<std::pair<std::string, std::string>> positional, options;
  // Options from the table have no short form; four leading spaces put their hyphens under those
  // of "--help", which follow "-h, ".
  for (const ArgDef& a : s.args) {
    std::string text = a.help;
    if (a.shown_default) text += std::string(" [default: ") + a.shown_default + "]";
    (a.option ? options : positional).push_back({a.option ? "    " + arg_label(a) : arg_label(a), text});
  }
  options.push_back({"-h, --help", "Print help"});
  table(h, positional);
  h += "\nOptions:\n";
  table(h, options);
  return h;
}

// Carries an error from the parsing helpers to parse_command_line; a null sub selects the general
// usage line.
struct UsageError {
  std::string message;
  const SubDef* sub;
};

[[noreturn]] void usage_error(const std::string& message, const SubDef* sub) { throw UsageError{message, sub}; }

// Unicode white space at either end of a piece of --residues.
std::size_t whitespace_len(const std::string& s, std::size_t i, bool backwards) {
  // Gives the byte length of the one white-space character that starts at i or, going backwards,
  // ends just before i; 0 means none. The UTF-8 sequences are compared whole, because a single
  // byte of one may belong to another character.
  static const std::vector<std::string> multi = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  auto match = [&](const std::string& seq) {
    if (backwards) return i >= seq.size() && s.compare(i - seq.size(), seq.size(), seq) == 0;
    return s.compare(i, seq.size(), seq) == 0;
  };
  if (backwards ? i == 0 : i >= s.size()) return 0;
  char c = backwards ? s[i - 1] : s[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (const std::string& seq : multi)
    if (match(seq)) return seq.size();
  for (unsigned char last = 0x80; last <= 0x8A; ++last) {  // U+2000..U+200A
    std::string seq = {'\xE2', '\x80', static_cast<char>(last)};
    if (match(seq)) return 3;
  }
  return 0;
}

}  // namespace

bool parse_real(const std::string& t, double& value) {
  // Checks the spelling by hand and leaves the value to strtod, which alone would also take
  // leading blanks, hexadecimal or a valid prefix such as "1.5x".
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::string rest = t.substr(i);
  // These words are compared without the sign but converted with it, so "-inf" gives minus
  // infinity.
  if (strcasecmp(rest.c_str(), "inf") == 0 || strcasecmp(rest.c_str(), "infinity") == 0 ||
      strcasecmp(rest.c_str(), "nan") == 0) {
    value = std::strtod(t.c_str(), nullptr);
    return true;
  }
  std::size_t digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  }
  // Digits on either side of the point are enough: "5." and ".5" pass, "." does not.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Anything left over refuses the word, for example the "x10" of "0x10".
  if (i != t.size()) return false;
  value = std::strtod(t.c_str(), nullptr);  // overflow gives an infinity, as the nearest double
  return true;
}

bool parse_unsigned(const std::string& t, std::uint64_t& value) {
  std::string_view d = t;
  // from_chars takes no plus sign, so one is dropped here; a second one fails the digit test.
  if (!d.empty() && d.front() == '+') d.remove_prefix(1);
  if (d.empty() || !std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // Numbers above 64 bits fail instead of wrapping, and value then keeps what it held.
  auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), value);
  return ec == std::errc() && p == d.data() + d.size();
}

std::variant<ResidueGroup, std::string> parse_residue_group(const std::string& value) {
  ResidueGroup group;
  std::size_t start = 0;
  // Splits at the commas and trims each piece before checking it: "1, +2,-3" gives 1, 2 and -3. An
  // empty piece, as in "1,,2" or after a final comma, has no digits and is an error, and so is
  // empty text.
  for (;;) {
    std::size_t comma = value.find(',', start);
    std::string piece = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::size_t b = 0, e = piece.size(), n;
    while ((n = whitespace_len(piece, b, false)) != 0 && b < e) b += n;
    while (e > b && (n = whitespace_len(piece, e, true)) != 0) e -= n;
    std::string_view core = std::string_view(piece).substr(b, e - b);
    std::string_view digits = core;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    std::int64_t number = 0;
    bool ok = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (ok) {
      // A minus sign is left for from_chars, which needs it to reach the lowest 64-bit value; a
      // plus sign it would refuse. ok already guarantees that core is not empty.
      std::string_view parse = core.front() == '+' ? core.substr(1) : core;
      auto [p, ec] = std::from_chars(parse.data(), parse.data() + parse.size(), number);
      ok = ec == std::errc() && p == parse.data() + parse.size();
    }
    if (!ok) return "Invalid number: " + piece;
    group.push_back(number);
    if (comma == std::string::npos) return group;
    start = comma + 1;
  }
}

namespace {

void store(Cli& cli, const ArgDef& a, const std::string& value, const SubDef* sub) {
  auto invalid = [&](const std::string& why) {
    usage_error("invalid value '" + value + "' for '" + arg_label(a) + "': " + why, sub);
  };
  std::string id = a.id;
  // Text arguments are told apart by id first; the remaining ones go by kind, so a new Real
  // argument other than cutoff would land in grid_spacing.
  if (id == "input") cli.input = value;
  else if (id == "output") cli.output = value;
  else if (id == "pml") cli.pml = value;
  else if (a.kind == Kind::Real) {
    double v;
    if (!parse_real(value, v)) invalid("invalid floating point literal");
    (id == "cutoff" ? cli.cutoff : cli.grid_spacing) = v;
  } else if (a.kind == Kind::Unsigned) {
    if (!parse_unsigned(value, cli.grid_size)) invalid("invalid digit found in string or number too large");
  } else {
    // Each use of the option adds one group, so the groups keep the order of the command line.
    auto group = parse_residue_group(value);
    if (auto* msg = std::get_if<std::string>(&group)) invalid(*msg);
    cli.residues.push_back(std::get<ResidueGroup>(group));
  }
}

// A lone hyphen does not count, so it can serve as a positional or as an option's value.
bool looks_like_option(const std::string& w) { return w.size() > 1 && w[0] == '-'; }

// Returns true when help was requested.
bool parse_sub(const SubDef& sub, const std::vector<std::string>& words, Cli& cli) {
  cli.command = sub.command;
  std::vector<const ArgDef*> positional;
  for (const ArgDef& a : sub.args)
    if (!a.option) positional.push_back(&a);
  // Counts uses by position in sub.args; index_of finds that position by pointer subtraction and
  // so needs a pointer into that same vector.
  std::vector<int> given(sub.args.size(), 0);
  auto index_of = [&](const ArgDef* a) { return static_cast<std::size_t>(a - sub.args.data()); };
  std::size_t next_positional = 0;
  bool only_positional = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // After this word, later ones are positionals even with a leading hyphen, which lets a
    // negative number through as a value.
    if (!only_positional && w == "--") { only_positional = true; continue; }
    // Help wins over missing arguments, which are checked after the loop, but an error in an
    // earlier word is still raised first.
    if (!only_positional && (w == "-h" || w == "--help")) return true;
    if (!only_positional && looks_like_option(w)) {
      // Accepts "--pml=x" as well as "--pml x". Without "=" find gives npos, and substr then takes
      // the whole word.
      std::size_t eq = w.find('=');
      std::string name = w.substr(0, eq);
      const ArgDef* opt = nullptr;
      for (const ArgDef& a : sub.args)
        if (a.option && name == std::string("--") + a.id) opt = &a;
      if (!opt) usage_error("unexpected argument '" + w + "' found", &sub);
      std::string value;
      if (eq != std::string::npos) {
        value = w.substr(eq + 1);
      } else {
        // A next word with a leading hyphen is not taken as the value, so a group that starts with
        // a negative number needs the form "--residues=-5,3".
        if (i + 1 >= words.size() || looks_like_option(words[i + 1]))
          usage_error("a value is required for '" + arg_label(*opt) + "' but none was supplied", &sub);
        value = words[++i];
      }
      // The count rises for repeatable options too, since the check for missing arguments reads
      // it.
      if (given[index_of(opt)]++ && !opt->repeatable)
        usage_error("the argument '" + arg_label(*opt) + "' cannot be used multiple times", &sub);
      store(cli, *opt, value, &sub);
      continue;
    }
    if (next_positional >= positional.size()) usage_error("unexpected argument '" + w + "' found", &sub);
    const ArgDef* a = positional[next_positional++];
    given[index_of(a)]++;
    store(cli, *a, w, &sub);
  }
  std::string missing;
  for (std::size_t k = 0; k < sub.args.size(); ++k)
    if (sub.args[k].required && !given[k]) missing += "\n  " + arg_label(sub.args[k]);
  if (!missing.empty()) usage_error("the following required arguments were not provided:" + missing, &sub);
  return false;
}

const SubDef* find_sub(const std::string& name) {
  for (const SubDef& s : subcommands())
    if (name == s.name) return &s;
  return nullptr;
}

}  // namespace

std::variant<Cli, int> parse_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // args excludes the program name. Help that was not asked for goes to err with status 2,
  // requested help to out with status 0.
  if (args.empty()) {
    err << main_help();
    return 2;
  }
  try {
    const std::string& first = args[0];
    if (first == "-h" || first == "--help") {
      out << main_help();
      return 0;
    }
    if (first == "-V" || first == "--version") {
      out << kProgram << " " << kVersion << "\n";
      return 0;
    }
    // Tested before find_sub because help is not in the subcommand table.
    if (first == "help") {
      if (args.size() > 2) usage_error("unexpected argument '" + args[2] + "' found", nullptr);
      if (args.size() == 1) {
        out << main_help();
        return 0;
      }
      const SubDef* sub = find_sub(args[1]);
      if (!sub) usage_error("unrecognized subcommand '" + args[1] + "'", nullptr);
      out << sub_help(*sub);
      return 0;
    }
    if (looks_like_option(first)) usage_error("unexpected argument '" + first + "' found", nullptr);
    const SubDef* sub = find_sub(first);
    if (!sub) usage_error("unrecognized subcommand '" + first + "'", nullptr);
    Cli cli;
    if (parse_sub(*sub, std::vector<std::string>(args.begin() + 1, args.end()), cli)) {
      out << sub_help(*sub);
      return 0;
    }
    return cli;
  } catch (const UsageError& e) {
    err << "error: " << e.message << "\n\n" << usage_line(e.sub) << "\n\nFor more information, try '--help'.\n";
    return 2;
  }
}

}  // namespace vorlane::restraints
