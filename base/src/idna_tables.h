// The Unicode tables of the international-domain step (idna.cpp), generated at build time from
// Unicode's data files in third_party/unicode by base/tools/gen_idna_tables.py. Every table is
// sorted by its first column, for binary search.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base::idna_tables {

// What the domain mapping does with a code point, for non-transitional processing (deviations are
// valid). The STD3 statuses are valid or mapped unless the STD3 rules apply, which disallow them.
enum class Status : uint8_t { kValid, kIgnored, kMapped, kDisallowed, kStd3Valid, kStd3Mapped };

// Code points from `first` up to the next range's first. A mapped range (kMapped, kStd3Mapped) is
// one code point, replaced by kMappingPool[offset .. offset + length).
struct MappingRange {
  char32_t first;
  Status status;
  uint8_t length;
  uint32_t offset;
};

enum class Bidi : uint8_t {
  kL,
  kR,
  kAL,
  kEN,
  kES,
  kET,
  kAN,
  kCS,
  kNSM,
  kBN,
  kB,
  kS,
  kWS,
  kON,
  kLRE,
  kLRO,
  kRLE,
  kRLO,
  kPDF,
  kLRI,
  kRLI,
  kFSI,
  kPDI,
};

enum class Joining : uint8_t { kU, kC, kD, kL, kR, kT };

// Code points from `first` up to the next range's first share these properties.
struct PropertyRange {
  char32_t first;
  uint8_t combining_class;
  Bidi bidi;
  Joining joining;
  bool is_mark;  // General_Category Mn, Mc or Me
};

// The full canonical decomposition of `code_point`: kDecompositionPool[offset .. offset + length).
struct Decomposition {
  char32_t code_point;
  uint16_t offset;
  uint8_t length;
};

// A primary composite: `first` followed by `second` composes to `composite`.
struct Composition {
  char32_t first;
  char32_t second;
  char32_t composite;
};

// For each block of 256 code points (0x1100 of them), the index of the range holding the block's
// first code point; one more entry at the end holds the last range's index. The ranges of code
// point c are kMappingRanges[kMappingBlocks[c >> 8] .. kMappingBlocks[(c >> 8) + 1]], and the same
// for the properties.
constexpr size_t kBlockCount = 0x1100;

extern const MappingRange kMappingRanges[];
extern const size_t kMappingRangeCount;
extern const uint16_t kMappingBlocks[kBlockCount + 1];
extern const char32_t kMappingPool[];
extern const PropertyRange kPropertyRanges[];
extern const size_t kPropertyRangeCount;
extern const uint16_t kPropertyBlocks[kBlockCount + 1];
extern const Decomposition kDecompositions[];
extern const size_t kDecompositionCount;
extern const char32_t kDecompositionPool[];
extern const Composition kCompositions[];
extern const size_t kCompositionCount;

}  // namespace base::idna_tables
