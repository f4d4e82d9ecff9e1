#!/usr/bin/env python3
"""The failing twin of the core's macOS check (core_check.py): the same check, run on a copy of a
core file seeded with a call the oldest supported macOS cannot link, must fail on that call with
the diagnostic that names it. A check that passed it would pass anything.

Usage: core_check_catches_mistakes.py --compile-commands FILE --source-dir DIR --macos VERSION
                                      --work DIR
Environment: as core_check.py"""

import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "core_check.py")

# name, file, [(the text as it is, the text with the mistake)], what clang must say about it.
SEEDS = [
    # The number literal written with std::to_chars for a double, as it was: the system library
    # has it only from macOS 13.3 on.
    ("to_chars_double", "native/src/webview_policy.cpp",
     [("#include <cmath>\n", "#include <charconv>\n#include <cmath>\n"),
      ("  const Decimal d = shortest(std::fabs(value));\n",
       "  char seeded[64];\n"
       "  if (std::to_chars(seeded, seeded + sizeof seeded, value).ec == std::errc()) return seeded;\n"
       "  const Decimal d = shortest(std::fabs(value));\n")],
     "'to_chars' is unavailable"),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compile-commands", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--macos", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    missed = 0
    for name, file, edits, expected in SEEDS:
        source = os.path.join(args.source_dir, file)
        with open(source, encoding="utf-8") as f:
            text = f.read()
        for original, mistake in edits:
            if text.count(original) != 1:
                print(f"seed {name}: {original!r} is no longer in {file} exactly once; update it")
                return 2
            text = text.replace(original, mistake)
        os.makedirs(os.path.join(args.work, name))
        copy = os.path.join(args.work, name, os.path.basename(file))
        with open(copy, "w", encoding="utf-8") as f:
            f.write(text)
        result = subprocess.run(
            [sys.executable, CHECK, "--compile-commands", args.compile_commands,
             "--source-dir", args.source_dir, "--macos", args.macos, "--as", source, copy],
            capture_output=True, text=True)
        output = result.stdout + result.stderr
        errors = [line.strip() for line in output.splitlines() if " error: " in line]
        if result.returncode != 0 and len(errors) == 1 and expected in errors[0]:
            print(f"caught {name}: {errors[0]}")
        else:
            missed += 1
            print(f"MISSED {name}: exit status {result.returncode}, expected one error with "
                  f"{expected!r}:\n{output}")
    print(f"seeded mistakes: {len(SEEDS) - missed} caught, {missed} missed")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
