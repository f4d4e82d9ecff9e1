// JSON for the whole shell: nlohmann/json, in one place so the choice can change in one place.
#pragma once

#include <nlohmann/json.hpp>

namespace base {
using Json = nlohmann::json;
}  // namespace base
