#!/usr/bin/python3
"""Fails when a file of an engine folder includes a header of a higher layer.

The layers, lowest first; a folder may include its own layer and those below.
Keep this list and the one in ARCHITECTURE.md the same.
"""
import os
import re
import sys

LAYERS = [
    "core",
    "structure",
    "selection",
    "energy",
    "nonbonded",
    "noe",
    "nmr",
    "paramagnetic",
    "minimize",
    "dynamics",
    "xray/core",
    "xray/reflections",
    "xray/maps",
    "xray/refinement",
    "xray/search",
    "app",
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"engine/(.+)/[^/]+"')


def rank(folder):
    return LAYERS.index(folder) if folder in LAYERS else None


def main(root):
    engine = os.path.join(root, "engine")
    bad = []
    for folder in LAYERS:
        here = os.path.join(engine, folder)
        for name in sorted(os.listdir(here)):
            if not name.endswith((".cpp", ".hpp")):
                continue
            path = os.path.join(here, name)
            with open(path, encoding="utf-8") as f:
                for n, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = rank(m.group(1))
                    if target is None:
                        bad.append(f"{path}:{n}: includes a folder outside the layers: {line.strip()}")
                    elif target > LAYERS.index(folder):
                        bad.append(f"{path}:{n}: {folder} includes the higher layer {m.group(1)}")
    for b in bad:
        print(b)
    print(f"{len(bad)} include(s) against the layer order")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
