"""Runs one end-to-end scenario: `run.py <module> <scenario>`, or lists them: `run.py --list <module>`.

A scenario is a function `scenario_<name>(h)` in tests/e2e/t_<module>.py that takes a Harness."""

import importlib
import os
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Failure, Harness  # noqa: E402


def scenarios(module):
    mod = importlib.import_module(f"t_{module}")
    return mod, sorted(n[len("scenario_"):] for n in dir(mod) if n.startswith("scenario_"))


def main(argv):
    if len(argv) == 3 and argv[1] == "--list":
        _, names = scenarios(argv[2])
        print(";".join(names))
        return 0
    if len(argv) != 3:
        print(__doc__)
        return 2
    module, name = argv[1], argv[2]
    mod, _ = scenarios(module)
    h = Harness(f"{module}-{name}")
    ok = False
    try:
        getattr(mod, f"scenario_{name}")(h)
        ok = True
    except Failure as e:
        print(f"FAILED: {e}")
    except Exception:
        traceback.print_exc()
    finally:
        if not ok:
            for shell in h.shells:
                print(f"--- shell stderr ({shell.stderr_path}) ---")
                print(shell.stderr()[-4000:])
            print(f"(artifacts kept in {h.tmp})")
        h.close(keep=not ok)
    print(f"{module}.{name}: {'passed' if ok else 'failed'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
