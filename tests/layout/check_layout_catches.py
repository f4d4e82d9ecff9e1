"""The layout check must be able to fail: run on a small tree with one seeded fault of each kind, it
reports every one of them, and on the same tree without the faults it passes."""

import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).with_name("check_layout.py")

SEEDED = {
    "backends/gtk/reach.cpp": '#include "bridge/pipeline.h"\n',
    "backends/gtk/CMakeLists.txt": "target_link_libraries(shell_backend PUBLIC shell_app)\n",
    "backends/gtk/front.cpp": "  void load_url(WindowId id, const std::string& url) override {\n",
    "backends/cocoa/answer.mm": "  (void)_delegate->decide_policy(request);\n",
    "native/include/native/typed.h": "struct X { NSWindow* window; };\n",
    "app/src/selector.cpp": 'const char* action = "performClose:";\n',
    "base/src/toolkit.cpp": "#include <gtk/gtk.h>\n",
    # The menu kinds: a switch over them, a list of them and an unchecked table, outside native/.
    "backends/gtk/kind_switch.cpp":
        "switch (kind) {\n  case native::PredefinedKind::Copy:\n    return \"copy\";\n}\n",
    "backends/cocoa/kind_list.h":
        "inline constexpr native::PredefinedKind kMyKinds[] = {native::PredefinedKind::Copy};\n",
    "tests/unit/kind_list_test.cpp":
        "using K = native::PredefinedKind;\nconstexpr K kAllKinds[] = {K::Separator, K::Copy};\n",
    "backends/gtk/kind_rows.cpp":
        "using K = native::PredefinedKind;\nconstexpr Row kRows[] = {\n    {K::Copy, \"copy\"},\n};\n",
    # The unit tests: a toolkit header, and a backend header that brings one through another.
    "tests/unit/toolkit_test.cpp": "#include <webkit/webkit.h>\n",
    "tests/support/backend_fixture.h": '#include "gtk_menu.h"\n',
    # The house's words for plain terms, in code and in the documents beside it.
    "native/include/native/words.h": "// Reports the window's happenings to the core.\n",
    "docs/words.md": "The scripts stand aside on the shell's pages.\n",
    "bridge/src/words.cpp": "// A stale document speaks for no one.\n",
}
CLEAN = {
    "backends/gtk/fine.cpp": '#include "native/backend.h"\n'
                             "  void load_url_impl(WindowId id, const std::string& url) override;\n"
                             "  switch (context->delegate->decide_policy(request)) {\n",
    "native/include/native/fine.h": "struct Window {};  // plugin: names stay allowed\n",
    # The kinds' home may switch over them; a checked table may live anywhere; a test may hold
    # its expected rows and subsets; a K that is not the kinds' alias is no kind.
    "native/src/kinds.cpp": "switch (kind) {\n  case PredefinedKind::Copy:\n    return 1;\n}\n",
    "backends/gtk/checked_rows.cpp":
        "using K = native::PredefinedKind;\nconstexpr Row kRows[] = {\n    {K::Copy, \"copy\"},\n};\n"
        "static_assert(native::one_row_per_kind(kRows));\n",
    "tests/unit/rows_test.cpp":
        "using K = native::PredefinedKind;\nconst std::vector<Row> rows = {{K::Copy, \"copy:\"}};\n"
        "std::set<K> omitted{K::HideOthers, K::Services};\n",
    "backends/gtk/other_k.cpp":
        "// PredefinedKind is not this K\nenum class K { A };\nconstexpr K kAll[] = {K::A};\n"
        "switch (k) {\n  case K::A:\n    break;\n}\n",
    # The unit tests may include the plain tables of a backend, which bring no toolkit, while a
    # backend header that does (gtk_menu.h here, through gtk_state.h) stays with the backend.
    "backends/cocoa/plain_tables.h": '#include "native/menu.h"\n',
    "backends/gtk/gtk_state.h": "#include <gtk/gtk.h>\n",
    "backends/gtk/gtk_menu.h": '#include "gtk_state.h"\n',
    "tests/unit/plain_tables_test.cpp": '#include "plain_tables.h"\n#include "native/menu.h"\n',
    "native/include/native/events.h": "// Reports the window's events; nothing happens before.\n",
}


def run(files):
    with tempfile.TemporaryDirectory() as tmp:
        for name, text in files.items():
            path = pathlib.Path(tmp, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return subprocess.run([sys.executable, str(CHECK), tmp], capture_output=True, text=True)


def main():
    clean = run(CLEAN)
    if clean.returncode != 0:
        print("the check failed a clean tree:\n" + clean.stdout)
        return 1
    seeded = run({**CLEAN, **SEEDED})
    missed = [name for name in SEEDED if name not in seeded.stdout]
    if seeded.returncode == 0 or missed:
        print(f"the check missed seeded faults in {missed}:\n" + seeded.stdout)
        return 1
    print(f"all {len(SEEDED)} seeded faults reported")
    return 0


if __name__ == "__main__":
    sys.exit(main())
