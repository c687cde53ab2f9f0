#pragma once
// The body of the structure-file fuzz targets. The input is a whole file;
// its first line (the word that picks the reader) is skipped raw and the
// reader is called directly, so no line of the input ever reaches the
// statement parser: data cannot become statements, included files or
// shell commands.
//
// Each input starts from an empty store. A file the reader refuses must
// leave the store empty; one it accepts must hold only references to its
// own atoms and rising exclusion and group pointers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/core/records.hpp"
#include "engine/core/scratc.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/store.hpp"
#include "fuzz/support/fuzz_support.hpp"

namespace qvx_fuzz {

inline void expect(bool cond) {
  if (!cond) std::abort();
}

inline bool atoms_ok(std::initializer_list<const qvx::I8*> cols, qvx::I8 n) {
  for (const qvx::I8* c : cols)
    for (qvx::I8 i = 1; i <= n; ++i)
      if (c[i] < 1 || c[i] > qvx::imtf.NATOM) return false;
  return true;
}

inline void check_store(bool refused) {
  using qvx::imtf;
  if (refused) {
    expect(imtf.NATOM == 0 && imtf.NBOND == 0 && imtf.NTHETA == 0 && imtf.NPHI == 0 && imtf.NIMPHI == 0 &&
           imtf.NNB == 0 && imtf.NGRP == 0);
    return;
  }
  expect(atoms_ok({imtf.BOND1, imtf.BOND2}, imtf.NBOND));
  expect(atoms_ok({imtf.ANGL1, imtf.ANGL2, imtf.ANGL3}, imtf.NTHETA));
  expect(atoms_ok({imtf.DIHE1, imtf.DIHE2, imtf.DIHE3, imtf.DIHE4}, imtf.NPHI));
  expect(atoms_ok({imtf.IMPR1, imtf.IMPR2, imtf.IMPR3, imtf.IMPR4}, imtf.NIMPHI));
  expect(atoms_ok({imtf.inb}, imtf.NNB));
  for (qvx::I8 i = 1; i <= imtf.NATOM; ++i) expect(imtf.iblo[i] >= imtf.iblo[i - 1]);
  expect(imtf.iblo[imtf.NATOM] == imtf.NNB);
  for (qvx::I8 g = 1; g <= imtf.NGRP; ++g) expect(imtf.GROUPBASE[g] < imtf.GROUPBASE[g + 1]);
}

template <void (*Reader)()>
int read_structure_file(const std::uint8_t* data, std::size_t size) {
  engine_once();
  open_stream(std::string_view(reinterpret_cast<const char*>(data), size));
  qvx::mtfres();
  qvx::scratc();
  std::string first;
  bool eof = false;
  if (qvx::uread_line(qvx::cur_stream_unit(), first, eof)) {
    Reader();
    const bool refused = qvx::lcomnd.qerror || qvx::lcomnd.qeof;
    if (!refused) qvx::atmini(1, qvx::imtf.NATOM);
    check_store(refused);
  }
  close_stream();
  qvx::mtfres();
  qvx::scratc();
  return 0;
}

}  // namespace qvx_fuzz
