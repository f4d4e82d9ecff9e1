/*
 * Gathers a body of unknown length in growing chunks and gives up once it passes a limit. A writer
 * fills the span from room() and reports the count to wrote(), or lets append() do both; end()
 * closes the body and take() joins the chunks. Only a body still in kMore accepts bytes, and only
 * one in kDone can be taken.
 */
#include "base/body_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace base::http {

BodyBuffer::BodyBuffer(std::size_t limit, std::optional<std::size_t> announced,
                       std::size_t first_chunk)
    : reach_(limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1),
      first_chunk_(std::max<std::size_t>(first_chunk, 1)) {
  if (!announced) return;
  if (*announced > limit) {
    state_ = State::kTooLong;
    return;
  }
  // The spare byte leaves room to notice the end: with 10 bytes announced, the 11-byte chunk still
  // offers one byte after the tenth, so no second chunk is allocated.
  first_chunk_ = *announced + 1;
}

std::span<std::uint8_t> BodyBuffer::room() {
  if (state_ != State::kMore) return {};
  const std::size_t left = reach_ - total_;
  if (first_.empty()) {
    first_.resize(std::min(first_chunk_, left));
  } else if (filled_ == chunk().size()) {
    // `left` is above zero here, because wrote() leaves kMore once total_ gets to reach_.
    more_.emplace_back(std::min({chunk().size() * 2, kLargestChunk, left}));
    filled_ = 0;
  }
  Bytes& current = chunk();
  return {current.data() + filled_, current.size() - filled_};
}

BodyBuffer::State BodyBuffer::wrote(std::size_t n) {
  if (state_ != State::kMore) return state_;
  filled_ += n;
  total_ += n;
  if (total_ >= reach_) {
    state_ = State::kTooLong;
    // Assigning fresh vectors releases the memory, which clear() would keep.
    first_ = Bytes();
    more_ = std::vector<Bytes>();
    filled_ = 0;
  }
  return state_;
}

BodyBuffer::State BodyBuffer::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty() && state_ == State::kMore) {
    std::span<std::uint8_t> into = room();
    const std::size_t n = std::min(into.size(), bytes.size());
    std::memcpy(into.data(), bytes.data(), n);
    bytes = bytes.subspan(n);
    wrote(n);
  }
  return state_;
}

BodyBuffer::State BodyBuffer::end() {
  if (state_ == State::kMore) state_ = State::kDone;
  return state_;
}

Bytes BodyBuffer::take() {
  if (state_ != State::kDone) return {};
  Bytes body = std::move(first_);
  if (more_.empty()) {
    body.resize(filled_);
  } else {
    // Only the newest chunk can be partly filled.
    more_.back().resize(filled_);
    body.reserve(total_);
    for (const Bytes& chunk : more_) body.insert(body.end(), chunk.begin(), chunk.end());
  }
  first_ = Bytes();
  more_ = std::vector<Bytes>();
  filled_ = 0;
  total_ = 0;
  return body;
}

}  // namespace base::http
