#include "engine/nmr/classes.hpp"

#include <algorithm>
#include <cstring>

#include "engine/core/errors.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/tokenizer.hpp"

namespace qvx {

namespace {

void set_name(char* slot, std::string_view name4) {
  std::memset(slot, ' ', 8);
  std::memcpy(slot, name4.data(), std::min<std::size_t>(name4.size(), 4));
}

}  // namespace

ClassPick pick_class(ClassRuns r, std::string_view name4, I8 stored) {
  char key[8];
  set_name(key, name4);
  I8 match = 0;
  for (I8 k = 1; k <= r.count; ++k)
    if (std::memcmp(r.names[k - 1], key, 8) == 0) match = k;
  if (match != 0) {
    r.current = match;
    r.flag = 2;
    return ClassPick::selected;
  }
  if (r.count >= r.max) return ClassPick::full;
  // The last run is closed at the table's end, also when an earlier class was
  // current (its own end index is already right; the last one's may be unset).
  if (r.count > 0) r.ends[r.count - 1] = stored;
  set_name(r.names[r.count], name4);
  r.current = ++r.count;
  r.flag = 1;
  return ClassPick::created;
}

void need_class(ClassRuns r) {
  if (r.current != 0) return;
  r.current = 1;
  r.count = std::max<I8>(r.count, 1);
}

I8 insert_position(ClassRuns r, I8 stored, I8 back) {
  const I8 k = r.current;
  if (r.flag != 2) {
    r.ends[k - 1] = stored + 1;
    return stored + 1;
  }
  const I8 e = r.ends[k - 1];
  const I8 start = k > 1 ? r.ends[k - 2] : 0;
  // A class opened again without entries has no last entry to go before.
  const I8 pos = std::max(e + 1 - back, start + 1);
  // Every later run moves up, empty ones included (an unset end index of an
  // empty last class stays below e and is set when that class is closed).
  for (I8 j = k + 1; j <= r.count; ++j)
    if (r.ends[j - 1] >= e) ++r.ends[j - 1];
  r.ends[k - 1] = e + 1;
  return pos;
}

I8 class_of(const ClassRuns& r, I8 pos, I8 k) {
  while (k < r.count && r.ends[k - 1] < pos) ++k;
  return k;
}

void read_listed_classes(const char (*names)[8], bool* listed, I8 n, std::string_view prompt) {
  Name4 w;
  nexta4("ALL or CLASs>", w);
  const bool by_name = w.view() == "CLAS";
  if (!by_name && w.view().substr(0, 3) != "ALL") {
    dsperr(prompt, "not understood.  Printing all classes");
    if (w.view() == "END ") savewd();
  }
  if (!by_name) {
    std::fill_n(listed, n, true);
    return;
  }
  Name4 name;
  nexta4("class name =", name);
  char key[8];
  set_name(key, name.view());
  for (I8 k = 0; k < n; ++k) listed[k] = std::memcmp(names[k], key, 8) == 0;
}

std::string_view class_name(const ClassRuns& r, I8 k) { return std::string_view(r.names[k - 1], 8); }

}  // namespace qvx
