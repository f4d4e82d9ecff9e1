/*
 * Holds bodies in a mutex-guarded map by numeric id until a request whose header names that id
 * collects them. fetch_channel_data() answers with an error message when the id is unreadable or
 * has no entry, and otherwise passes on raw bytes or JSON text.
 */
#include "bridge/channel.h"

#include "bridge/texts.h"

namespace bridge {

void ChannelStore::put(uint32_t id, InvokeBody body) {
  std::lock_guard lock(mutex_);
  // A second put under an id replaces the body still waiting there.
  entries_.insert_or_assign(id, std::move(body));
}

std::optional<InvokeBody> ChannelStore::take(uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  std::optional<InvokeBody> out(std::move(it->second));
  // Erasing here makes collection one-time: a repeated take of the id gets nullopt.
  entries_.erase(it);
  return out;
}

InvokeResponse fetch_channel_data(ChannelStore& store, const InvokeRequest& request) {
  auto header = request.headers.get(text::kChannelIdHeader);
  std::optional<uint32_t> id;
  if (header && base::http::is_visible_ascii(*header)) id = base::http::parse_decimal_u32(*header);
  if (!id) return InvokeResponse::err_message(std::string(text::kMissingChannelId));
  std::optional<InvokeBody> body = store.take(*id);
  if (!body) return InvokeResponse::err_message(std::string(text::kDataNotFound));
  if (body->is_raw()) return InvokeResponse::ok_raw(std::move(body->raw()));
  return InvokeResponse::ok_json(to_json_text(body->json()));
}

}  // namespace bridge
