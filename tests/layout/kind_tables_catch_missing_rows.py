"""The menu kinds are listed once (native/menu.h), and every table keyed by kind must have a row for
each of them, in the list's order, or the build fails. This proves it can fail: each file with such
a table is compiled, as the build compiles it, against a copy of the list with one kind more, or
with two of its rows swapped, and must fail with the table's own message; unchanged, each compiles.

Usage: kind_tables_catch_missing_rows.py --compile-commands FILE --source-dir DIR --work DIR"""

import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys

MENU_H = "native/include/native/menu.h"
LIST_END = "  X(Services)\n"
ADDED_KIND = "  X(Services) \\\n  X(Delete)\n"

# The files with a table keyed by kind, and the message their static_assert gives.
TABLES = [
    ("native/src/menu.cpp", "the menu kinds' table needs one row for every predefined kind"),
    ("backends/gtk/gtk_menu.cpp", "the Linux menu table needs one row for every predefined kind"),
    ("backends/cocoa/cocoa_tables.cpp",
     "the macOS menu table needs one row for every predefined kind"),
]

# Two rows of a table swapped: the count is right, the rows answer for the wrong kinds.
SWAPPED = ("backends/cocoa/cocoa_tables.cpp",
           '    {K::Copy, "copy:"},\n    {K::Cut, "cut:"},\n',
           '    {K::Cut, "cut:"},\n    {K::Copy, "copy:"},\n')


def compile_command(entries, source_dir, file):
    """The build's arguments for `file`, as a syntax check, and the folder they run in."""
    wanted = os.path.realpath(os.path.join(source_dir, file))
    for entry in entries:
        if os.path.realpath(os.path.join(entry["directory"], entry["file"])) != wanted:
            continue
        args = entry.get("arguments") or shlex.split(entry["command"])
        kept = [args[0], "-fsyntax-only"]
        skip = False
        for a in args[1:]:
            if skip:
                skip = False
            elif a in ("-o", "-MT", "-MF", "-MQ"):
                skip = True
            elif a in ("-c", "-MD", "-MMD") or os.path.realpath(
                    os.path.join(entry["directory"], a)) == wanted:
                continue
            else:
                kept.append(a)
        return kept, entry["directory"]
    sys.exit(f"{file} is not in the compile commands: is this a build with the Linux backend?")


def check(name, command, directory, include, source, expected):
    """Compiles `source` with the seeded headers in `include` first; the outcome must match
    `expected` (None: no error; else one error naming it)."""
    args = [command[0], f"-I{include}", *command[1:], source]
    result = subprocess.run(args, cwd=directory, capture_output=True, text=True)
    output = result.stdout + result.stderr
    errors = [line.strip() for line in output.splitlines() if " error: " in line]
    if expected is None:
        ok = result.returncode == 0
    else:
        ok = result.returncode != 0 and len(errors) == 1 and expected in errors[0]
    if ok:
        print(f"{'caught' if expected else 'compiles'} {name}" +
              (f": {errors[0]}" if expected else ""))
        return True
    print(f"MISSED {name}: exit status {result.returncode}, expected "
          f"{'no error' if expected is None else 'one error with ' + repr(expected)}:\n{output}")
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compile-commands", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    args.source_dir = os.path.abspath(args.source_dir)
    args.work = os.path.abspath(args.work)
    with open(args.compile_commands, encoding="utf-8") as f:
        entries = json.load(f)
    with open(os.path.join(args.source_dir, MENU_H), encoding="utf-8") as f:
        menu_h = f.read()
    if menu_h.count(LIST_END) != 1:
        print(f"{LIST_END.strip()!r} no longer ends the list of kinds in {MENU_H}: update the seed")
        return 2

    shutil.rmtree(args.work, ignore_errors=True)
    unchanged = os.path.join(args.work, "unchanged")
    seeded = os.path.join(args.work, "added_kind")
    for folder, text in ((unchanged, menu_h), (seeded, menu_h.replace(LIST_END, ADDED_KIND))):
        os.makedirs(os.path.join(folder, "native"))
        with open(os.path.join(folder, "native", "menu.h"), "w", encoding="utf-8") as f:
            f.write(text)

    results = []
    for file, message in TABLES:
        command, directory = compile_command(entries, args.source_dir, file)
        source = os.path.join(args.source_dir, file)
        results.append(check(f"{file} as it is", command, directory, unchanged, source, None))
        results.append(check(f"{file} with a kind added", command, directory, seeded, source,
                             message))

    file, original, mistake = SWAPPED
    source = os.path.join(args.source_dir, file)
    with open(source, encoding="utf-8") as f:
        text = f.read()
    if text.count(original) != 1:
        print(f"seed of swapped rows: {original!r} is no longer in {file} exactly once; update it")
        return 2
    copy = os.path.join(args.work, "swapped_rows", os.path.basename(file))
    os.makedirs(os.path.dirname(copy))
    with open(copy, "w", encoding="utf-8") as f:
        f.write(text.replace(original, mistake))
    command, directory = compile_command(entries, args.source_dir, file)
    message = dict(TABLES)[file]
    results.append(check(f"{file} with two rows swapped", command, directory, unchanged, copy,
                         message))

    missed = results.count(False)
    print(f"kind tables: {len(results) - missed} as expected, {missed} not")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
