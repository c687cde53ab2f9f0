#pragma once
// $-symbols: typed values (real "DP", complex "DC", string "ST", logical "LO")
// kept as kind-1 records of the definition store, found from the innermost
// scope outwards; the substitution of a $-word and of a text line.
#include <string>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// Publishes a result: set in the global scope and in every inner scope that
// has its own symbol of that name, so that it is visible from everywhere.
void declar(std::string_view name, std::string_view type, std::string_view sval, C8 cval, R8 rval);
// Declares in the scope into which the current statement defines.
void ldeclar(std::string_view name, std::string_view type, std::string_view sval, C8 cval, R8 rval);
// Declares at one level; the worker of both. When normalized is given it
// receives the name as stored (upper case, flags dropped, index symbols resolved).
void decsym(std::string_view name, std::string_view type, std::string_view sval, C8 cval, R8 rval,
            I8 level, std::string* normalized = nullptr);

inline void declar_dp(std::string_view n, R8 v) { declar(n, "DP", "", C8{}, v); }
inline void declar_st(std::string_view n, std::string_view s) { declar(n, "ST", s, C8{}, 0.0); }
inline void declar_lo(std::string_view n, bool b) { declar(n, "LO", b ? "TRUE" : "FALSE", C8{}, 0.0); }
inline void declar_dc(std::string_view n, C8 c) { declar(n, "DC", "", c, 0.0); }

// Substitutes a word that begins with "$" (an optional [format] at its end).
// On success the word holds the value text; otherwise it is left as it was.
// type is "ST" whenever found is false.
void wdsub(char* word, I8 max, I8& len, bool& found, char type[2], R8& rval, C8& cval);
void wdsub(std::string& word, bool& found, char type[2], R8& rval, C8& cval);
// The value part of wdsub (format already split off, index symbols resolved).
void wdsub2(std::string& word, I8 max, bool& found, char type[2], R8& rval, C8& cval,
            std::string_view format);

// Resolves index symbols ($I in X_$I) inside a word beginning with "$" or "$$"
// (symsymidx) or inside a bare name (symidx).
void symsymidx(std::string& word, I8 max, bool warn);
void symidx(std::string& name, I8 max, bool warn);

// A name as the symbol machinery stores it: upper case, index symbols resolved.
std::string symnorm(std::string_view name);

// Substitutes the rest of the command line into a text: mode 1 $-symbols and
// &-parameters, mode 2 literal copy, mode 3 no text (scope markers only).
void linsub(char* out, I8 max, I8& olen, std::string_view init, int mode);

}  // namespace qvx
