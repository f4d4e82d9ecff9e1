#!/usr/bin/env python3
"""The delegate check of the macOS backend: every method a class implements whose name reads as a
method of a protocol the class adopts must be a method of that protocol. The methods of delegate
protocols are optional, so a misspelt one (`webViewDidClosed:`) compiles everywhere and is simply
never called; this check turns it into an error.

A method "reads as" a protocol's when its first keyword begins with the name the protocol's
methods share at a word boundary ("webView" for WKUIDelegate, "window" for NSWindowDelegate). The
protocols are read from the compile check's shim headers, GNUstep's AppKit headers and
protocol_additions.h (what the SDK has and GNUstep lacks).

Usage: delegate_check.py --headers DIR [--headers DIR...] FILE.mm...
Prints one "file:line: error: ..." line for each such method; exit status 1 if there is one."""

import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# One method declaration or definition header: "- (type)first:(type)a second:(type)b" or
# "- (type)name". The selector is each keyword that a parenthesised type follows.
METHOD = re.compile(r"^[ \t]*[-+][ \t]*\((?:[^()]|\([^()]*\))*\)[ \t]*([^;{]*)", re.M)
KEYWORD = re.compile(r"(\w+)\s*:\s*\(")


def selector(signature):
    keywords = KEYWORD.findall(signature)
    if keywords:
        return "".join(k + ":" for k in keywords)
    match = re.match(r"\w+", signature.strip())
    return match.group(0) if match else None


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def read_protocols(paths):
    protocols = {}
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = strip_comments(f.read())
        # A protocol, or (as GNUstep writes it where its compiler lacks @optional) the informal
        # protocol of the same name, a category of NSObject.
        blocks = r"(?:@protocol[ \t]+|@interface[ \t]+NSObject[ \t]*\([ \t]*)(\w+)\b(?![ \t]*[;,])"
        for m in re.finditer(blocks + r"(.*?)^@end", text, re.S | re.M):
            methods = protocols.setdefault(m.group(1), set())
            for header in METHOD.finditer(m.group(2)):
                name = selector(header.group(1))
                if name:
                    methods.add(name)
    return protocols


def words(name):
    """A first keyword in its words: "webViewDidClose" -> ["web", "View", "Did", "Close"]."""
    return re.findall(r"[A-Z]+(?![a-z])|[A-Z]?[a-z0-9]+", name.rstrip(":").split(":")[0])


def stem(methods):
    """The leading words every method of a protocol shares ("webView", "window")."""
    split = [words(m) for m in methods]
    if not split:
        return None
    common = []
    for group in zip(*split):
        if len(set(group)) != 1:
            break
        common.append(group[0])
    return "".join(common) or None


def check_file(path, protocols):
    with open(path, encoding="utf-8") as f:
        raw = f.read()
    text = strip_comments(raw)
    adopted = {}
    for m in re.finditer(r"@interface[ \t]+(\w+)[^<\n]*<([^>]*)>", text):
        adopted.setdefault(m.group(1), set()).update(p.strip() for p in m.group(2).split(","))
    errors = []
    for m in re.finditer(r"@implementation[ \t]+(\w+)(.*?)^@end", text, re.S | re.M):
        names = adopted.get(m.group(1), set()) & protocols.keys()
        if not names:
            continue
        declared = set().union(*(protocols[p] for p in names))
        stems = {s for s in (stem(protocols[p]) for p in names) if s}
        for header in METHOD.finditer(m.group(2)):
            name = selector(header.group(1))
            if not name or name in declared:
                continue
            first = words(name)
            if any(first[: len(words(s))] == words(s) for s in stems):
                line = text.count("\n", 0, m.start(2) + header.start()) + 1
                errors.append(f"{path}:{line}: error: '{name}' reads as a method of "
                              f"{', '.join(sorted(names))} but none of them declares it "
                              "(a misspelt delegate method is never called)")
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--headers", action="append", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    paths = [os.path.join(HERE, "protocol_additions.h")]
    for root in args.headers:
        for folder, _, files in os.walk(root):
            paths += [os.path.join(folder, f) for f in files if f.endswith(".h")]
    protocols = read_protocols(paths)
    errors = []
    for path in args.files:
        errors += check_file(path, protocols)
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
