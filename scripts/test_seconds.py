#!/usr/bin/env python3
"""Prints how long each test program's shards ran, from CTest's record of the last runs.

Usage: test_seconds.py [build folder]   (default: build/test)

Reads <build>/Testing/Temporary/CTestCostData.txt, adds up the shards of each program
("<program>[.suffix]/<index>") and prints the entries of QRD_TEST_SECONDS in
tests/TestShards.cmake, longest first, followed by the entries that are not shards. The
figures are the wall seconds of the run the cost data last recorded: measure with
`ctest -j1` on an otherwise idle core for the table.
"""

import os
import sys


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/test"
    path = os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")
    programs = {}
    others = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("---"):
                break
            parts = line.split()
            if len(parts) != 3:
                continue
            name, cost = parts[0], float(parts[2])
            key, sep, index = name.rpartition("/")
            if sep and index.isdigit():
                programs[key] = programs.get(key, 0.0) + cost
            else:
                others[name] = cost
    for key, seconds in sorted(programs.items(), key=lambda kv: -kv[1]):
        print(f"    {key}={max(1, round(seconds))}")
    for name, seconds in sorted(others.items(), key=lambda kv: -kv[1]):
        print(f"# {name}: {seconds:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
