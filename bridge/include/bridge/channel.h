// The channel data store: bodies that commands streaming data to the page leave for it to fetch
// with "plugin:__SHELL_CHANNEL__|fetch" (the `Shell-Channel-Id` header names the entry). No command
// of this program fills it, but the fetch command answers from it all the same.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "bridge/invoke.h"

namespace bridge {

// Invocations may be handled on any thread, so the store is guarded by its own mutex, held only
// while one entry is put or taken.
class ChannelStore {
 public:
  void put(uint32_t id, InvokeBody body);
  // Removes and returns the entry: each body is handed out once.
  std::optional<InvokeBody> take(uint32_t id);

 private:
  std::mutex mutex_;
  std::unordered_map<uint32_t, InvokeBody> entries_;
};

// The fetch command: "missing channel id header" when `Shell-Channel-Id` is absent, not a
// visible-ASCII string or not a decimal 32-bit number; "data not found" when nothing is stored
// under that id; otherwise the stored body (JSON as Ok JSON text, raw bytes as Ok bytes).
InvokeResponse fetch_channel_data(ChannelStore& store, const InvokeRequest& request);

}  // namespace bridge
