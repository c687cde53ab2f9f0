// Runs the phase-circle functions for the peer check and the benchmark. Each
// command on standard input, results to standard output (17 digits):
//   block NAME PHI CEN3 NSYM N, then NSYM lines of translations (three
//     integers in 1/24), then N lines "type h k l" and the arguments as
//     "re im" pairs: evaluates the function over one block of N stored
//     reflections and prints "re im" per reflection;
//   script FILE OBJECT...: runs the XRAY block in FILE (its text after the
//     word XRAY) in a started engine and prints "h k l" and the values of
//     the objects (complex or real) per stored reflection, after a line
//     "@values";
//   bench N: times GET_ML and GET_DML with PHI=1 over one block of N made-up
//     reflections (seconds of each).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/app/main_program.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/core/xray.hpp"
#include "engine/xray/refinement/phase_circle.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;

struct Named {
  const char* name;
  PhaseEntry op;
  I8 args;
};
constexpr Named FUNCTIONS[] = {{"GET_FOM", xdogetfom, 4},  {"GET_NORM", xdogetnrm, 4},    {"GET_ML", xdogetml, 9},
                               {"GET_DML", xdogetdml, 9},  {"GET_DSML", xdogetdsml, 9},   {"GET_AML", xdogetaml, 9},
                               {"GET_DAML", xdogetdaml, 9}, {"GET_DSAML", xdogetdsaml, 9}};

const Named* named(const char* w) {
  for (const Named& f : FUNCTIONS)
    if (std::strcmp(f.name, w) == 0) return &f;
  return nullptr;
}

struct Block {
  std::vector<I8> h, k, l, type, list;
  I8 ops[XRMSYM][3][4] = {};
  I8 nsym = 1;
  FriedelFrame frame() const {
    return {h.data(), k.data(), l.data(), type.data(), static_cast<I8>(type.size()), false, nsym, ops};
  }
};

int block() {
  char name[16];
  double phi;
  long long cen3, nsym, n;
  if (std::scanf("%15s %lf %lld %lld %lld", name, &phi, &cen3, &nsym, &n) != 5 || nsym < 1 || nsym > XRMSYM)
    return 2;
  const Named* f = named(name);
  if (f == nullptr) return 2;
  Block b;
  b.nsym = nsym;
  for (I8 s = 0; s < nsym; ++s)
    for (I8 c = 0; c < 3; ++c) {
      long long t;
      if (std::scanf("%lld", &t) != 1) return 2;
      b.ops[s][c][3] = t;
    }
  std::vector<C8> v(static_cast<std::size_t>(f->args * n + 1));
  for (I8 i = 0; i < n; ++i) {
    long long t, h, k, l;
    if (std::scanf("%lld %lld %lld %lld", &t, &h, &k, &l) != 4) return 2;
    b.type.push_back(t), b.h.push_back(h), b.k.push_back(k), b.l.push_back(l), b.list.push_back(i + 1);
    for (I8 j = 0; j < f->args; ++j) {
      double re, im;
      if (std::scanf("%lf %lf", &re, &im) != 2) return 2;
      v[j * n + i] = C8(re, im);
    }
  }
  const C8 option[4] = {C8(phi, 0), C8(cen3 ? 1.0 : 0.0, 0), {}, {}};
  I8 sp = f->args;
  f->op(sp, f->args, v.data(), n, option, b.frame(), b.list.data());
  if (sp != 1) return 3;
  for (I8 i = 0; i < n; ++i) std::printf("%.17g %.17g\n", v[i].real(), v[i].imag());
  return 0;
}

int script() {
  char path[4096];
  if (std::scanf("%4095s", path) != 1) return 2;
  std::vector<std::string> objects;
  char word[64];
  while (std::scanf("%63s", word) == 1) objects.emplace_back(word);
  std::FILE* in = std::fopen(path, "r");
  if (in == nullptr) return 2;
  std::string text;
  for (int c; (c = std::fgetc(in)) != EOF;) text += static_cast<char>(c);
  std::fclose(in);
  engine_reset();
  qvx_test::feed(text);
  xray();
  std::fflush(stdout);
  std::printf("@values\n");
  const I8 *h = hp<I8>(ixcryst.refl_h_heap), *k = hp<I8>(ixcryst.refl_k_heap), *l = hp<I8>(ixcryst.refl_l_heap);
  for (I8 r = 0; r < ixcryst.refl_count; ++r) {
    std::printf("%lld %lld %lld", static_cast<long long>(h[r]), static_cast<long long>(k[r]),
                static_cast<long long>(l[r]));
    for (const std::string& o : objects) {
      const I8 j = find_object(o);
      if (j < 1 || ixcryst.obj_heap[j - 1] == 0) return 3;
      const I8 at = ixcryst.obj_heap[j - 1];
      const C8 z = cxcryst.obj_type[j - 1].is("COMP") ? hp<C8>(at)[r] : C8(hp<R8>(at)[r], 0.0);
      std::printf(" %.17g %.17g", z.real(), z.imag());
    }
    std::printf("\n");
  }
  return 0;
}

// The stack of one block of n made-up reflections: p, Q, f, w, g, A, B, C, D.
void fill(std::vector<C8>& v, I8 n) {
  for (I8 i = 0; i < n; ++i) {
    const R8 t = static_cast<R8>(i);
    const C8 row[9] = {3 + std::fmod(t * 0.37, 10), std::polar(std::fmod(t * 0.61, 25), t), 5 + std::fmod(t * 0.13, 15),
                       1, -6, std::fmod(t * 0.7, 4) - 2, std::fmod(t * 0.3, 4) - 2, 0.5, -0.25};
    for (I8 j = 0; j < 9; ++j) v[j * n + i] = row[j];
  }
}

int bench(I8 n) {
  Block b;
  for (I8 i = 0; i < n; ++i) b.type.push_back(1), b.h.push_back(1), b.k.push_back(0), b.l.push_back(0);
  for (I8 i = 0; i < n; ++i) b.list.push_back(i + 1);
  const C8 option[4] = {C8(1, 0), {}, {}, {}};
  std::vector<C8> v(static_cast<std::size_t>(9 * n));
  for (const PhaseEntry op : {xdogetml, xdogetdml}) {
    fill(v, n);
    I8 sp = 9;
    const auto t0 = std::chrono::steady_clock::now();
    op(sp, 9, v.data(), n, option, b.frame(), b.list.data());
    std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return 0;
}

}  // namespace

int main() {
  char command[16];
  if (std::scanf("%15s", command) != 1) return 2;
  if (std::strcmp(command, "block") == 0) return block();
  if (std::strcmp(command, "script") == 0) return script();
  long long n = 0;
  if (std::strcmp(command, "bench") == 0 && std::scanf("%lld", &n) == 1 && n > 0) return bench(n);
  return 2;
}
