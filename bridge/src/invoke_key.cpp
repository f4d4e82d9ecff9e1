/*
 * Makes the invoke key and compares keys. make_invoke_key() fills a byte array from the given
 * entropy source and encodes it as printable text, passing on the source's error code if it fails;
 * fill_entropy() draws such bytes from the operating system.
 */
#include "bridge/invoke_key.h"

#include <unistd.h>
#if defined(__APPLE__)
#include <sys/random.h>  // getentropy lives here on macOS
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace bridge {
namespace {
constexpr char kZ85Alphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
constexpr size_t kEntropyChunk = 256;  // getentropy refuses larger requests
}  // namespace

std::string z85_encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  // Four bytes form one big-endian word and become five characters, so sixteen bytes give twenty.
  // A tail shorter than four bytes is not encoded.
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t word = (uint32_t{bytes[i]} << 24) | (uint32_t{bytes[i + 1]} << 16) |
                    (uint32_t{bytes[i + 2]} << 8) | uint32_t{bytes[i + 3]};
    char digits[5];
    // The remainders come out lowest digit first, hence the fill from the back: word 86 yields
    // digits 0, 0, 0, 1, 1, written "00011".
    for (int d = 4; d >= 0; --d) {
      digits[d] = kZ85Alphabet[word % 85];
      word /= 85;
    }
    out.append(digits, 5);
  }
  return out;
}

base::Result<void, int> fill_entropy(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    size_t n = std::min(kEntropyChunk, out.size() - done);
    // On failure the chunks already written stay in out, so the caller must not use its content.
    if (::getentropy(out.data() + done, n) != 0) return base::Err<int>{errno};
    done += n;
  }
  return {};
}

base::Result<std::string, int> make_invoke_key(const EntropySource& entropy) {
  std::array<uint8_t, kInvokeKeyBytes> bytes{};
  if (auto filled = entropy(bytes); !filled) return base::Err<int>{filled.error()};
  std::string key = z85_encode(bytes);
  std::fill(bytes.begin(), bytes.end(), uint8_t{0});
  return key;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  // The length of the expected key is public (always 20); only the content must not leak.
  size_t n = std::max(a.size(), b.size());
  // Differing lengths set a bit that the loop can only add to, so a key that is a prefix of the
  // other still fails. The loop has no early exit, which would reveal where the first difference
  // lies.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

}  // namespace bridge
