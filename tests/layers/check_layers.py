#!/usr/bin/env python3
"""Every folder of src/ includes headers only from itself and the folders below it."""
import pathlib
import re
import sys

RANK = {"platform": 0, "store": 1, "app": 2, "signature": 3, "pipeline": 4,
        "desk": 5, "admin": 5, "reports": 5, "main": 6}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/', re.M)

src = pathlib.Path(sys.argv[1])
faults = []
for f in sorted(src.glob("*/*")):
    if f.suffix not in (".h", ".cpp"):
        continue
    here = f.parent.name
    for there in INCLUDE.findall(f.read_text(encoding="utf-8")):
        if there not in RANK or there == here:
            continue
        if RANK[there] >= RANK[here]:
            faults.append(f"{f.relative_to(src)} includes {there}/")
for line in faults:
    print(line)
sys.exit(1 if faults else 0)
