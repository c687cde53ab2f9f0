#!/usr/bin/python3
"""bench_core_text's Fortran-edit formatting of a million values beside the C
library's snprintf writing the same fields (no overflow or Fortran layout
rules), both from the same run of the benchmark program. No result is
compared.

    bench/core_text/snprintf_peer.py BUILD_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

engine = pb.gbench("bench_core_text", "--benchmark_filter=BM_F8_3|BM_G14_6|BM_snprintf")
for ours, theirs, field in (("BM_F8_3", "BM_snprintf_8_3f", "F8.3 as %8.3f"),
                            ("BM_G14_6", "BM_snprintf_14_6g", "G14.6 as %14.6g")):
    pb.result("formatting 10^6 values, %s" % field, engine[ours]["seconds"], "snprintf", engine[theirs]["seconds"])
