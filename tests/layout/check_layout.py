"""Checks that the code keeps its shape: the platform backends sit above the core and reach it only
through the seam and the neutral models (native/, base/), behind the seam's front, and the core
names no toolkit type, constant or selector. Exits non-zero, naming every offending line, when either fails."""

import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
CORE = ["base", "permissions", "bridge", "native", "app"]
BACKENDS = ROOT / "backends"
SOURCE_SUFFIXES = {".h", ".cpp", ".mm", ".c", ".in"}

# What a backend must not reach: the core's internals above the seam.
BACKEND_INCLUDE = re.compile(r'#\s*(include|import)\s*"(app|bridge|permissions)/')
BACKEND_LINK = re.compile(r"\b(shell_app|shell_bridge|shell_permissions)\b")
# A backend sits behind the core's front (native/backend.h): it implements the `*_impl`
# operations, never the front's own calls, which check the thread and the window for every backend;
# and it carries out the core's answers rather than casting one away.
FRONT_CALLS = ("is_main_thread|create_event_loop|install_app_delegate|web_engine_version|"
               "install_menu|run|create_window|destroy_window|evaluate_script|load_url|exit|"
               "post_to_main|post_to_main_after")
BACKEND_FORBIDDEN = [
    (BACKEND_INCLUDE, "a backend includes the core's internals"),
    (re.compile(r"\b(" + FRONT_CALLS + r")\s*\([^;{]*\)\s*(const\s*)?override\b"),
     "a backend overrides the front's call instead of its *_impl operation"),
    (re.compile(r"\(void\)\s*[\w.\->]*delegate\w*\s*->"), "a backend drops the core's answer"),
]

# What the core must not name: toolkit headers, types, functions, constants and selectors.
CORE_FORBIDDEN = [
    (re.compile(r'#\s*(include|import)\s*[<"](gtk|gdk|glib|gio|webkit|jsc|AppKit|WebKit|Cocoa|'
                r'Foundation|CoreFoundation|objc)[/.]'), "a toolkit header"),
    (re.compile(r"\b(Gtk|Gdk|WebKit|WK|NS|JSC)[A-Z]\w*"), "a toolkit type"),
    (re.compile(r"\b(gtk|gdk|webkit|jsc|g_object|g_signal)_\w+"), "a toolkit function"),
    (re.compile(r"\bkMac\w*|\bmacos_(action|key)\b"), "a macOS constant"),
    (re.compile(r"@selector|\bSEL\b"), "a selector"),
    (re.compile(r'"(copy|cut|paste|selectAll|undo|redo|performMiniaturize|performZoom|'
                r'toggleFullScreen|hide|hideOtherApplications|performClose|terminate|'
                r'orderFrontStandardAboutPanel\w*):"'), "a selector name"),
]


def source_files(folder):
    for path in sorted(folder.rglob("*")):
        if path.is_file() and path.suffix in SOURCE_SUFFIXES:
            yield path


def main():
    problems = []
    for path in source_files(BACKENDS):
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            for pattern, what in BACKEND_FORBIDDEN:
                if pattern.search(line):
                    problems.append(f"{path.relative_to(ROOT)}:{number}: {what}: {line.strip()}")
    for cmake in sorted(BACKENDS.rglob("CMakeLists.txt")):
        for number, line in enumerate(cmake.read_text().splitlines(), 1):
            if "target_link_libraries" in line and BACKEND_LINK.search(line):
                problems.append(f"{cmake.relative_to(ROOT)}:{number}: a backend links the core's "
                                f"internals: {line.strip()}")
    for folder in CORE:
        for path in source_files(ROOT / folder):
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                for pattern, what in CORE_FORBIDDEN:
                    if pattern.search(line):
                        problems.append(f"{path.relative_to(ROOT)}:{number}: the core names "
                                        f"{what}: {line.strip()}")
    checked = sum(1 for _ in source_files(BACKENDS)) + sum(
        1 for folder in CORE for _ in source_files(ROOT / folder))
    if checked == 0:
        problems.append(f"no source files found under {ROOT}")
    for problem in problems:
        print(problem)
    print(f"{checked} files checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
