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
}
CLEAN = {
    "backends/gtk/fine.cpp": '#include "native/backend.h"\n'
                             "  void load_url_impl(WindowId id, const std::string& url) override;\n"
                             "  switch (context->delegate->decide_policy(request)) {\n",
    "native/include/native/fine.h": "struct Window {};  // plugin: names stay allowed\n",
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
