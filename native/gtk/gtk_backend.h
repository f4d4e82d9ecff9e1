// The Linux backend: GTK 4 + WebKitGTK 6.0.
#pragma once

#include <memory>

#include "native/backend.h"

namespace native::gtk {

std::unique_ptr<Backend> make_backend();

}  // namespace native::gtk
