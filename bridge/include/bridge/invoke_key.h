// The per-run invoke key: 16 bytes of system entropy, Z85-encoded into 20 characters. Every
// invocation must present it; it is compared in constant time and never logged.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace bridge {

inline constexpr size_t kInvokeKeyBytes = 16;
inline constexpr size_t kInvokeKeyLength = 20;

// Z85 text encoding (four bytes -> five characters, big-endian words). `bytes.size()` must be a
// multiple of four.
std::string z85_encode(std::span<const uint8_t> bytes);

// Fills `out` from getentropy in chunks of at most 256 bytes; the error is the system's errno.
base::Result<void, int> fill_entropy(std::span<uint8_t> out);

using EntropySource = std::function<base::Result<void, int>(std::span<uint8_t>)>;

// A fresh key from `entropy`; the error is the entropy source's errno. The caller decides what a
// failing source means (start-up treats it as fatal: there is no safe key without it).
base::Result<std::string, int> make_invoke_key(const EntropySource& entropy = fill_entropy);

// Byte-for-byte comparison whose time does not depend on where the texts differ.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace bridge
