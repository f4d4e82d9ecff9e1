#!/usr/bin/env python3
"""The failing twin of the compile check: the same check, run on copies of the backend's files
that each carry one seeded mistake, must fail on that mistake with the diagnostic that names it.
A check that passed them would pass anything.

Usage: seeded_mistakes.py --work DIR --selectors FILE
(the environment of compile_check.sh applies: SHELL_CHECK_RUNTIME and the rest)"""

import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BACKEND = os.path.dirname(HERE)
CHECK = os.path.join(HERE, "compile_check.sh")

# name, file, the text as it is, the text with the mistake, what clang must say about it.
SEEDS = [
    ("misspelt_selector", "cocoa_menu.mm",
     "@selector(showAboutPanel:)", "@selector(showAboutPanle:)",
     "undeclared selector 'showAboutPanle:'"),
    ("std_string_for_nsstring", "cocoa_window.mm",
     "win.title = ns(plan.title);", "win.title = plan.title;",
     "no viable conversion from 'const std::string'"),
    ("misspelt_webkit_method", "cocoa_bridge.mm",
     "removeScriptMessageHandlerForName:", "removeScriptMessageHandlerForNames:",
     "no visible @interface for 'WKUserContentController' declares the selector"),
    ("misspelt_delegate_method", "cocoa_webview.mm",
     "- (void)webViewDidClose:", "- (void)webViewDidClosed:",
     "'webViewDidClosed:' reads as a method of"),
    ("newer_api_unguarded", "cocoa_webview.mm",
     "if (@available(macOS 13.3, *)) view.inspectable = plan.automation;",
     "view.inspectable = plan.automation;",
     "'setInspectable:' is only available on macOS 13.3 or newer"),
    ("dropped_core_answer", "cocoa_webview.mm",
     "  decisionHandler(action_policy(_delegate->decide_policy(request)));",
     "  _delegate->decide_policy(request);\n  decisionHandler(WKNavigationActionPolicyAllow);",
     "ignoring return value of function declared with 'nodiscard' attribute"),
    ("missing_switch_case", "cocoa_window.mm",
     "    case native::WindowLevel::Below:\n      return NSNormalWindowLevel - 1;\n", "",
     "enumeration value 'Below' not handled in switch"),
]

# The menu table's selector list with one name misspelt, as a typo in cocoa_tables.cpp gives it.
TABLE_SEED = ("misspelt_table_selector", "performZoom:", "performZoon:",
              "undeclared selector 'performZoon:'")


def run_check(args, work):
    return subprocess.run(["bash", CHECK, "--work", work, *args], capture_output=True, text=True)


def caught(name, result, expected):
    """The check failed, with exactly one error, and that error names the seeded mistake."""
    output = result.stdout + result.stderr
    errors = [line.strip() for line in output.splitlines() if " error: " in line]
    if result.returncode != 0 and len(errors) == 1 and expected in errors[0]:
        print(f"caught {name}: {errors[0]}")
        return True
    print(f"MISSED {name}: exit status {result.returncode}, expected one error with {expected!r}:"
          f"\n{output}")
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--selectors", required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    missed = 0
    for name, file, original, mistake, expected in SEEDS:
        copy = os.path.join(args.work, name)
        os.makedirs(copy)
        for entry in os.listdir(BACKEND):
            if entry.endswith((".mm", ".h")):
                shutil.copy2(os.path.join(BACKEND, entry), copy)
        path = os.path.join(copy, file)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if text.count(original) != 1:
            print(f"seed {name}: {original!r} is no longer in {file} exactly once; update the seed")
            return 2
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(original, mistake))
        missed += not caught(name, run_check([path], copy), expected)

    name, original, mistake, expected = TABLE_SEED
    with open(args.selectors, encoding="utf-8") as f:
        names = f.read().split()
    if names.count(original) != 1:
        print(f"seed {name}: {original!r} is not in the selector list {args.selectors}")
        return 2
    copy = os.path.join(args.work, name)
    os.makedirs(copy)
    seeded = os.path.join(copy, "selectors.txt")
    with open(seeded, "w", encoding="utf-8") as f:
        f.write("\n".join(mistake if n == original else n for n in names) + "\n")
    missed += not caught(name, run_check(["--selectors", seeded], copy), expected)

    total = len(SEEDS) + 1
    print(f"seeded mistakes: {total - missed} caught, {missed} missed")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
