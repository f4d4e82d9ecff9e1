#!/usr/bin/env python3
"""The core and its unit tests compiled for macOS on Linux: clang -fsyntax-only with a macOS target
of the bundle's minimum system, against libc++'s headers with their availability markup switched on
(libcxx/__config_site), as the system library of macOS has it. A standard-library function that the
oldest supported macOS lacks (std::to_chars for floating point, before 13.3) fails here as it fails
the build on a Mac.

The files and their include paths and definitions come from the build's compile_commands.json: every
C++ file of the core (base, bridge, permissions, native, app, the macOS backend's plain tables, the
embedded page scripts) and of the unit tests; files that include GTK are not for macOS and are left
out. glibc's headers stand in for the macOS SDK's C headers (libcxx/darwin_prelude.h mends the one
declaration the core uses whose form differs).

Usage: core_check.py --compile-commands FILE --source-dir DIR --macos VERSION [FILE...]
  FILE...  only these files (each must be in the compile commands, or be a copy of one: see
           --as); by default every file of the core and the unit tests
  --as SRC the files given are copies of SRC, compiled with SRC's flags (the seeded twin's use)
Environment: SHELL_CLANGXX (default clang++)"""

import argparse
import json
import os
import platform
import shlex
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORE = ("base/", "bridge/", "permissions/", "native/", "app/", "backends/cocoa/", "tests/unit/")

# The project's warnings (cmake/Warnings.cmake), and an API newer than the target used unguarded.
WARNINGS = ["-Wall", "-Wextra", "-Werror", "-Wshadow", "-Wnon-virtual-dtor",
            "-Wno-missing-field-initializers", "-Werror=unguarded-availability"]


def macos_target(version):
    # The architecture only chooses which glibc headers stand in for the SDK's: the host's. The
    # availability markup names macOS releases, the same for arm64 and x86_64.
    arch = {"x86_64": "x86_64", "aarch64": "arm64", "arm64": "arm64"}.get(platform.machine())
    if arch is None:
        sys.exit(f"core check: no macOS target for a {platform.machine()} host")
    return f"{arch}-apple-macos{version}"


def multiarch_include():
    for compiler in ("gcc", "cc"):
        try:
            out = subprocess.run([compiler, "-print-multiarch"], capture_output=True, text=True)
        except FileNotFoundError:
            continue
        triple = out.stdout.strip()
        if triple and os.path.isdir(f"/usr/include/{triple}"):
            return f"/usr/include/{triple}"
    return None


def kept_flags(command):
    """The include paths, definitions and language standard of one compile command."""
    args = shlex.split(command)
    kept = []
    i = 1
    while i < len(args):
        a = args[i]
        if a in ("-I", "-isystem", "-D", "-include") and i + 1 < len(args):
            kept += [a, args[i + 1]]
            i += 2
            continue
        if a.startswith(("-I", "-D", "-std=")) or (a.startswith("-isystem") and len(a) > 8):
            kept.append(a)
        i += 1
    return kept


def is_core(entry, source_dir, build_dir):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if not path.endswith(".cpp"):
        return False
    command = entry.get("command") or " ".join(entry["arguments"])
    if "gtk-4.0" in command or "webkitgtk" in command:
        return False
    rel = os.path.relpath(path, source_dir)
    if rel.startswith(CORE) and not rel.startswith("backends/cocoa/check/"):
        return True
    # The page scripts embedded at build time are part of the bridge.
    return os.path.relpath(path, build_dir).startswith("bridge/embedded/")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compile-commands", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--macos", required=True)
    parser.add_argument("--as", dest="as_file")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()

    clangxx = os.environ.get("SHELL_CLANGXX", "clang++")
    source_dir = os.path.realpath(args.source_dir)
    build_dir = os.path.dirname(os.path.realpath(args.compile_commands))
    with open(args.compile_commands, encoding="utf-8") as f:
        entries = json.load(f)
    by_file = {os.path.realpath(os.path.join(e["directory"], e["file"])): e for e in entries}
    core = {p: e for p, e in by_file.items() if is_core(e, source_dir, build_dir)}

    if args.as_file:
        source = core.get(os.path.realpath(args.as_file))
        if source is None:
            print(f"core check: {args.as_file} is not a core file of {args.compile_commands}")
            return 2
        jobs = [(os.path.realpath(f), source) for f in args.files]
    elif args.files:
        jobs = []
        for f in args.files:
            if os.path.realpath(f) not in core:
                print(f"core check: {f} is not a core file of {args.compile_commands}")
                return 2
            jobs.append((os.path.realpath(f), core[os.path.realpath(f)]))
    else:
        jobs = sorted(core.items())
    if not jobs:
        print("core check: no files")
        return 2

    base = [clangxx, "-target", macos_target(args.macos), "-stdlib=libc++", "-fsyntax-only",
            # clang defines these nullability words as macros for Apple targets; glibc's headers
            # use __nonnull as a macro of their own.
            "-U__nonnull", "-U__nullable", "-U__null_unspecified",
            # What clang++ defines for C++ on Linux and glibc's headers expect.
            "-D_GNU_SOURCE",
            # As the macOS backend's target defines it on a Mac (AssertMacros.h).
            "-D__ASSERT_MACROS_DEFINE_VERSIONS_WITHOUT_UNDERSCORES=0",
            "-isystem", os.path.join(HERE, "libcxx"),
            "-include", os.path.join(HERE, "libcxx", "darwin_prelude.h")]
    extra = multiarch_include()
    if extra:
        base += ["-isystem", extra]

    failed = 0
    for path, entry in jobs:
        command = entry.get("command") or shlex.join(entry["arguments"])
        # A copy (--as) finds the quoted includes of the file it stands for.
        quote = ["-iquote", os.path.dirname(os.path.join(entry["directory"], entry["file"]))]
        cmd = base + kept_flags(command) + quote + WARNINGS + [path]
        result = subprocess.run(cmd, cwd=entry["directory"], capture_output=True, text=True)
        shown = os.path.relpath(path, source_dir) if path.startswith(source_dir) else path
        if result.returncode == 0:
            print(f"ok: {shown}")
        else:
            failed += 1
            print(f"FAILED: {shown}\n{result.stdout}{result.stderr}")
    print(f"core check (macOS {args.macos}, libc++ with availability markup): "
          f"{len(jobs) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
