"""Checks that the code keeps its shape: the platform backends sit above the core and reach it only
through the seam's front (`*_impl` operations, answers used) and the neutral models (native/, base/),
and the core names no toolkit type, constant or selector; the menu kinds are listed once
(native/menu.h), and every other table of them is keyed by kind and checked to have a row for each;
the unit tests need no toolkit and no backend header that brings one; the code says "events",
not the house's own words for them. Exits non-zero, naming every
offending line, when any fails."""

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

# The menu kinds: listed once, in native/menu.h. Elsewhere a switch over them or a list of them of
# its own is a copy that goes stale when a kind is added; a table keyed by kind must carry the
# static_assert that it has a row for every kind (native::one_row_per_kind).
ROW_CHECK = "one_row_per_kind("
# Where the kinds may be listed and switched over: the models themselves.
KIND_HOME = "native"
KIND_FOLDERS = CORE + ["backends", "tests", "fuzz", "bench"]

KIND_ALIAS = re.compile(r"\busing\s+K\s*=\s*(?:native::)?PredefinedKind\b")


def kind_patterns(aliased):
    """A switch case, a list declared of its own (an array) and a row keyed by kind; `K` counts as a
    kind only in a file that makes it the alias of PredefinedKind."""
    kind = r"(?:(?:native::)?PredefinedKind|K)" if aliased else r"(?:native::)?PredefinedKind"
    return (re.compile(r"\bcase\s+" + kind + r"::\w+"),
            re.compile(r"\b" + kind + r"\s+\w+\s*\[\s*\w*\s*\]|\barray\s*<\s*" + kind + r"\s*,"),
            re.compile(r"\{\s*" + kind + r"::\w+\s*,(?!\s*" + kind + r"::)"))


# The unit tests run without a display: no toolkit header, nor a backend header that brings one.
UNIT_TESTS = ["tests/unit", "tests/support"]
TOOLKIT_INCLUDE = CORE_FORBIDDEN[0][0]
QUOTED_INCLUDE = re.compile(r'#\s*(?:include|import)\s*"([^"]+)"')


# Words of the house that a newcomer would have to learn, with the field's usual term that a search
# finds instead.
HOUSE_WORDS = [
    (re.compile(r"\bhappenings?\b", re.I), "events"),
    (re.compile(r"\bstand(s|ing)?[ _]aside\b", re.I), "skipped / not run"),
    (re.compile(r"\bspeaks?[ _]for[ _]no[ _]one\b", re.I), "not trusted / ignored"),
]
WORD_FOLDERS = KIND_FOLDERS + ["docs", "scripts", "packaging", "demo"]
WORD_SUFFIXES = SOURCE_SUFFIXES | {".js", ".py", ".sh", ".md", ".txt", ".cmake", ".html"}


def word_problems():
    problems = []
    files = [ROOT / "README.md"] + [p for top in WORD_FOLDERS if (ROOT / top).is_dir()
                                    for p in sorted((ROOT / top).rglob("*"))
                                    if p.is_file() and p.suffix in WORD_SUFFIXES]
    for path in files:
        # Benchmark results quote earlier runs; this check and its twin name the words on purpose.
        parts = path.relative_to(ROOT).parts
        if not path.is_file() or "results" in parts or parts[:2] == ("tests", "layout"):
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            for pattern, usual in HOUSE_WORDS:
                if pattern.search(line):
                    problems.append(f"{path.relative_to(ROOT)}:{number}: a house word where the "
                                    f"usual term ({usual}) is meant: {line.strip()}")
    return problems


def source_files(folder):
    for path in sorted(folder.rglob("*")):
        if path.is_file() and path.suffix in SOURCE_SUFFIXES:
            yield path


def kind_problems(path, text, allowed_home, test_code):
    """A switch over the kinds or a list of them outside their home; a table keyed by kind, in code
    that is not a test, without its static_assert."""
    if "PredefinedKind" not in text:
        return []
    case, listed, row = kind_patterns(bool(KIND_ALIAS.search(text)))
    problems = []
    rows = []
    for number, line in enumerate(text.splitlines(), 1):
        if not allowed_home and case.search(line):
            problems.append(f"{path}:{number}: a switch over the menu kinds outside native/: key a "
                            f"table by kind and static_assert one_row_per_kind: {line.strip()}")
        if not allowed_home and listed.search(line):
            problems.append(f"{path}:{number}: a list of the menu kinds of its own: walk "
                            f"native::kPredefinedKinds: {line.strip()}")
        if row.search(line):
            rows.append(number)
    if rows and not test_code and ROW_CHECK not in text:
        problems.append(f"{path}:{rows[0]}: a table keyed by menu kind without "
                        f"static_assert(one_row_per_kind(...)): a kind added later would have no row")
    return problems


def toolkit_backend_headers():
    """The names of the backend headers that bring a toolkit header, directly or through another."""
    includes = {}
    for path in source_files(BACKENDS):
        if path.suffix == ".h":
            includes[path.name] = path.read_text(errors="replace")
    bound = {name for name, text in includes.items() if TOOLKIT_INCLUDE.search(text)}
    grew = True
    while grew:
        grew = False
        for name, text in includes.items():
            if name not in bound and any(pathlib.PurePath(i).name in bound
                                         for i in QUOTED_INCLUDE.findall(text)):
                bound.add(name)
                grew = True
    return bound


def unit_test_problems():
    problems = []
    bound = toolkit_backend_headers()
    for folder in UNIT_TESTS:
        for path in source_files(ROOT / folder):
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                quoted = QUOTED_INCLUDE.search(line)
                if TOOLKIT_INCLUDE.search(line):
                    what = "a toolkit header"
                elif quoted and pathlib.PurePath(quoted.group(1)).name in bound:
                    what = "a backend header that brings a toolkit"
                else:
                    continue
                problems.append(f"{path.relative_to(ROOT)}:{number}: a unit test includes {what} "
                                f"(it needs a display: the end-to-end tier): {line.strip()}")
    return problems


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
    for top in KIND_FOLDERS:
        for path in source_files(ROOT / top):
            problems += kind_problems(path.relative_to(ROOT), path.read_text(errors="replace"),
                                      allowed_home=top == KIND_HOME,
                                      test_code=top in ("tests", "fuzz", "bench"))
    problems += unit_test_problems()
    problems += word_problems()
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
