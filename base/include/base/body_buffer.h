// A request body gathered from a stream's reads, whatever reads them: the size rule and the way
// the buffer grows live here, so that a backend only reads bytes into the room it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/http.h"

namespace base::http {

// Takes a body chunk by chunk, at most `limit` bytes of it. No read is given room past the first
// byte over the limit, which is how a longer body shows itself: the buffer is then too long at
// once, and lets go of what it held.
//
// Growth: the first chunk holds the announced length plus one (so that the read that finds the
// end needs no more room), or else `first_chunk` bytes; each chunk after it is twice as large as
// the one before, at most kLargestChunk. The chunks are joined once, when the body is taken: a
// body of unknown length is copied once, however many reads it took.
class BodyBuffer {
 public:
  enum class State {
    kMore,     // the next read goes into room()
    kDone,     // the stream ended within the limit: take() the body
    kTooLong,  // more than `limit` bytes, announced or seen
  };

  static constexpr std::size_t kFirstChunk = 64 * 1024;
  static constexpr std::size_t kLargestChunk = 4 * 1024 * 1024;

  // `announced`: the length the stream says it has left, when it can tell; a body announced longer
  // than `limit` is too long before any of it is read. `first_chunk` (at least 1) is the first
  // read's room when the length is not announced.
  explicit BodyBuffer(std::size_t limit, std::optional<std::size_t> announced = std::nullopt,
                      std::size_t first_chunk = kFirstChunk);

  State state() const { return state_; }

  // Where the next read writes; never empty while the state is kMore, empty otherwise.
  std::span<std::uint8_t> room();
  // Counts `n` bytes (at most room().size()) that a read wrote at the start of room().
  State wrote(std::size_t n);
  // Copies bytes that a read put in a buffer of its own, as far as the limit lets them in.
  State append(std::span<const std::uint8_t> bytes);
  // The stream ended: done, unless it was already too long.
  State end();

  // The whole body, once done; the buffer is empty afterwards.
  Bytes take();

 private:
  Bytes& chunk() { return more_.empty() ? first_ : more_.back(); }

  std::size_t reach_;  // limit + 1: the most bytes any read is given room for, in all
  std::size_t first_chunk_;
  State state_ = State::kMore;
  Bytes first_;
  std::vector<Bytes> more_;  // the chunks after the first
  std::size_t filled_ = 0;   // bytes in the chunk being filled
  std::size_t total_ = 0;
};

}  // namespace base::http
