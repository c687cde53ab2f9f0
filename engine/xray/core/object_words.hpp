#pragma once
// Words the object and group statements read alike: the domain, an object
// name of at most 20 characters, and a name pattern after "=" or "#".
#include <string>
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/xray/core/database.hpp"

namespace qvx {

// A name as typed: blank padded to 20 characters, with the length it was typed
// with (0: not given, or refused as too long).
struct TypedName {
  ObjName name;
  I8 len = 0;
  bool empty() const { return len == 0; }
  std::string_view typed() const { return name.view().substr(0, static_cast<std::size_t>(len)); }
};

// "=" selects the names that match the pattern, "#" those that do not.
struct NamePattern {
  bool negate = false;
  std::string pattern;
  bool selects(const ObjName& name) const;
};

// DOMAin=: RECI or REAL ("STRU" stands for RECI, "MAP" for REAL); any other
// word is an input error and is kept.
void read_domain(Name4& domain);
// A name read as a string; a word longer than 20 characters is refused by the
// string copier and leaves the name empty.
void read_object_name(std::string_view prompt, TypedName& name);
// The operator ("=" or "#", split off the word before it) and the pattern;
// another word is an input error under error_prompt and counts as the pattern
// after "=".
void read_pattern(std::string_view prompt, std::string_view error_prompt, NamePattern& p);

}  // namespace qvx
