#!/usr/bin/env python3
"""Writes the tables of the international-domain step of the URL host parser (base/src/idna.cpp)
as a C++ source file, from Unicode's published data files (third_party/unicode/).

Run by the build into the build tree:
  gen_idna_tables.py DATA_DIR OUTPUT.cpp

What it writes (declared in base/src/idna_tables.h):
  - the mapping ranges of IdnaMappingTable.txt for non-transitional processing: every code point is
    valid, ignored, mapped to a string, or disallowed, or valid or mapped only without the STD3 rules;
  - the character properties the checks read: canonical combining class, Bidi_Class, Joining_Type and
    whether the code point is a mark (General_Category M*), as ranges;
  - full canonical decompositions and the canonical composition pairs of NFC (Hangul is algorithmic).
"""
import bisect
import os
import sys

BLOCKS = 0x110000 >> 8

BIDI = ["L", "R", "AL", "EN", "ES", "ET", "AN", "CS", "NSM", "BN", "B", "S", "WS", "ON", "LRE",
        "LRO", "RLE", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"]
JOINING = ["U", "C", "D", "L", "R", "T"]


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(text):
    if ".." in text:
        first, last = text.split("..")
        return int(first, 16), int(last, 16)
    return int(text, 16), int(text, 16)


def read_unicode_data(path):
    """Per code point: (ccc, bidi, is_mark, decomposition or None); ranges given as First/Last."""
    props = {}
    pending_first = None
    for fields in data_lines(path):
        cp = int(fields[0], 16)
        name, category, ccc, bidi, decomposition = fields[1], fields[2], int(fields[3]), fields[4], fields[5]
        canonical = None
        if decomposition and not decomposition.startswith("<"):
            canonical = [int(x, 16) for x in decomposition.split()]
        entry = (ccc, bidi, category.startswith("M"), canonical)
        if name.endswith(", First>"):
            pending_first = cp
            continue
        if name.endswith(", Last>"):
            for c in range(pending_first, cp + 1):
                props[c] = (ccc, bidi, category.startswith("M"), None)
            pending_first = None
            continue
        props[cp] = entry
    return props


def read_joining_types(path):
    types = {}
    for fields in data_lines(path):
        first, last = code_range(fields[0])
        for cp in range(first, last + 1):
            types[cp] = fields[1]
    return types


def read_exclusions(path):
    excluded = set()
    for fields in data_lines(path):
        first, last = code_range(fields[0])
        excluded.update(range(first, last + 1))
    return excluded


def read_mapping(path):
    """Ranges (first, status, mapping) with the URL parser's settings applied."""
    entries = []
    for fields in data_lines(path):
        first, last = code_range(fields[0])
        status = fields[1]
        mapping = [int(x, 16) for x in fields[2].split()] if len(fields) > 2 and fields[2] else []
        # Non-transitional: deviations stay as they are. The STD3 statuses are kept apart, for
        # the code to read as valid or mapped, or as disallowed under the STD3 rules.
        if status in ("valid", "deviation"):
            status, mapping = "valid", []
        elif status == "disallowed_STD3_valid":
            mapping = []
        elif status not in ("mapped", "disallowed_STD3_mapped", "ignored", "disallowed"):
            sys.exit(f"unknown status {status} at {fields[0]}")
        single = status in ("mapped", "disallowed_STD3_mapped")
        for cp in range(first, last + 1) if single else [first]:
            entries.append((cp, cp if single else last, status, mapping))
    entries.sort()
    # Cover every code point, then merge neighbours that behave alike.
    covered = 0
    merged = []
    for first, last, status, mapping in entries:
        if first != covered:
            sys.exit(f"IdnaMappingTable leaves a gap at {covered:04X}")
        covered = last + 1
        if merged and not mapping and merged[-1][1] == status and not merged[-1][2]:
            continue
        merged.append((first, status, mapping))
    if covered != 0x110000:
        sys.exit("IdnaMappingTable does not reach U+10FFFF")
    return merged


def full_decomposition(cp, decompositions):
    parts = decompositions.get(cp)
    if parts is None:
        return [cp]
    out = []
    for part in parts:
        out.extend(full_decomposition(part, decompositions))
    return out


def write_block_index(w, name, firsts):
    """For each block of 256 code points, the index of the range that holds its first code point
    (and, past the last block, the last range): a look-up searches only the ranges of its block."""
    starts = [bisect.bisect_right(firsts, block << 8) - 1 for block in range(BLOCKS)]
    starts.append(len(firsts) - 1)
    if max(starts) > 0xFFFF:
        sys.exit(f"{name}: too many ranges for 16-bit indexes")
    w(f"const uint16_t {name}[{len(starts)}] = {{")
    for i in range(0, len(starts), 16):
        w("    " + " ".join(f"{x}," for x in starts[i:i + 16]))
    w("};")


def main():
    data_dir, output = sys.argv[1], sys.argv[2]
    props = read_unicode_data(os.path.join(data_dir, "UnicodeData.txt"))
    joining = read_joining_types(os.path.join(data_dir, "DerivedJoiningType.txt"))
    exclusions = read_exclusions(os.path.join(data_dir, "CompositionExclusions.txt"))
    mapping = read_mapping(os.path.join(data_dir, "IdnaMappingTable.txt"))

    decompositions = {cp: p[3] for cp, p in props.items() if p[3]}
    ccc = {cp: p[0] for cp, p in props.items()}

    # Property ranges. A code point missing from UnicodeData is unassigned: the mapping table
    # disallows it, so it never reaches a check, and it gets the neutral values.
    prop_ranges = []
    previous = None
    for cp in range(0x110000):
        p = props.get(cp)
        value = (p[0], BIDI.index(p[1]), JOINING.index(joining.get(cp, "U")), 1 if p[2] else 0) \
            if p else (0, BIDI.index("L"), 0, 0)
        if value != previous:
            prop_ranges.append((cp,) + value)
            previous = value

    # Full canonical decompositions, and the primary composites: canonical pairs that are not
    # excluded from composition (listed exclusions, singletons, and non-starter decompositions).
    decomposition_entries = []
    pool = []
    for cp in sorted(decompositions):
        full = full_decomposition(cp, decompositions)
        decomposition_entries.append((cp, len(pool), len(full)))
        pool.extend(full)
    compositions = []
    for cp, parts in decompositions.items():
        if len(parts) != 2 or cp in exclusions or ccc.get(cp, 0) != 0 or ccc.get(parts[0], 0) != 0:
            continue
        compositions.append((parts[0], parts[1], cp))
    compositions.sort()
    # base/src/idna.cpp skips the look-ups below these code points.
    if min(decompositions) < 0xC0 or min(second for _, second, _ in compositions) < 0x300:
        sys.exit("a decomposition below U+00C0 or a composition second below U+0300")
    firsts = [first for first, _, _ in mapping]

    def mapping_of(cp):
        return mapping[bisect.bisect_right(firsts, cp) - 1]

    for cp in b"abcdefghijklmnopqrstuvwxyz0123456789-.":
        if mapping_of(cp)[1] != "valid":
            sys.exit(f"U+{cp:04X} is not valid")
    for cp in b"ABCDEFGHIJKLMNOPQRSTUVWXYZ":
        if mapping_of(cp)[1:] != ("mapped", [cp + 0x20]):
            sys.exit(f"U+{cp:04X} is not mapped to its small letter")

    mapping_pool = []
    mapping_entries = []
    for first, status, target in mapping:
        offset = len(mapping_pool)
        mapping_pool.extend(target)
        mapping_entries.append((first, status, offset, len(target)))

    statuses = {"valid": "kValid", "ignored": "kIgnored", "mapped": "kMapped",
                "disallowed": "kDisallowed", "disallowed_STD3_valid": "kStd3Valid",
                "disallowed_STD3_mapped": "kStd3Mapped"}
    out = []
    w = out.append
    w("// Generated by base/tools/gen_idna_tables.py from Unicode's data files; do not edit.")
    w('#include "idna_tables.h"')
    w("")
    w("namespace base::idna_tables {")
    w("")
    w(f"const MappingRange kMappingRanges[{len(mapping_entries)}] = {{")
    for first, status, offset, length in mapping_entries:
        w(f"    {{0x{first:X}, Status::{statuses[status]}, {length}, {offset}}},")
    w("};")
    w(f"const size_t kMappingRangeCount = {len(mapping_entries)};")
    write_block_index(w, "kMappingBlocks", [e[0] for e in mapping_entries])
    w(f"const char32_t kMappingPool[{max(1, len(mapping_pool))}] = {{")
    for i in range(0, len(mapping_pool), 12):
        w("    " + " ".join(f"0x{c:X}," for c in mapping_pool[i:i + 12]))
    w("};")
    w("")
    w(f"const PropertyRange kPropertyRanges[{len(prop_ranges)}] = {{")
    for first, c, bidi, jt, mark in prop_ranges:
        w(f"    {{0x{first:X}, {c}, Bidi::k{BIDI[bidi]}, Joining::k{JOINING[jt]}, {'true' if mark else 'false'}}},")
    w("};")
    w(f"const size_t kPropertyRangeCount = {len(prop_ranges)};")
    write_block_index(w, "kPropertyBlocks", [r[0] for r in prop_ranges])
    w("")
    w(f"const Decomposition kDecompositions[{len(decomposition_entries)}] = {{")
    for cp, offset, length in decomposition_entries:
        w(f"    {{0x{cp:X}, {offset}, {length}}},")
    w("};")
    w(f"const size_t kDecompositionCount = {len(decomposition_entries)};")
    w(f"const char32_t kDecompositionPool[{len(pool)}] = {{")
    for i in range(0, len(pool), 12):
        w("    " + " ".join(f"0x{c:X}," for c in pool[i:i + 12]))
    w("};")
    w("")
    w(f"const Composition kCompositions[{len(compositions)}] = {{")
    for first, second, composite in compositions:
        w(f"    {{0x{first:X}, 0x{second:X}, 0x{composite:X}}},")
    w("};")
    w(f"const size_t kCompositionCount = {len(compositions)};")
    w("")
    w("}  // namespace base::idna_tables")
    text = "\n".join(out) + "\n"
    # Rewrite only on change, so an unchanged table does not rebuild what depends on it.
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
