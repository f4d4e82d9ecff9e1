#include "native/window.h"

#include <algorithm>
#include <limits>

namespace native {

namespace {

bool title_bar_transparent(TitleBarStyle style) {
  switch (style) {
    case TitleBarStyle::Visible:
      return false;
    case TitleBarStyle::Transparent:
    case TitleBarStyle::Overlay:
      return true;
  }
  return false;
}

// One size from two optional axes, with `open` for the axis left unset; nullopt when both are.
std::optional<Size> limit(std::optional<double> width, std::optional<double> height, double open) {
  if (!width && !height) return std::nullopt;
  return Size{width.value_or(open), height.value_or(open)};
}

Size frame_extra(Size frame, Size content) {
  return {frame.width - content.width, frame.height - content.height};
}

}  // namespace

StyleFlags derive_style(const WindowConfig& config) {
  StyleFlags style{.titled = true, .closable = true, .miniaturizable = true, .resizable = true};
  if ((!config.decorations && !config.fullscreen) || config.title_bar_hidden) {
    style.titled = false;
    style.closable = false;
  }
  if (!config.resizable) style.resizable = false;
  if (!config.minimizable) style.miniaturizable = false;
  if (!config.closable) style.closable = false;
  // A transparent title bar lets the content show through it, so the content must reach under it.
  if (title_bar_transparent(config.title_bar_style)) style.full_size_content = true;
  return style;
}

WindowPlan plan_window(const WindowConfig& config) {
  WindowPlan plan;
  plan.title = config.title;
  plan.content_size = {config.width, config.height};
  plan.min_content_size = limit(config.min_width, config.min_height, 0);
  plan.max_content_size =
      limit(config.max_width, config.max_height, std::numeric_limits<double>::infinity());
  if (config.x && config.y && !config.center) plan.position = Point{*config.x, *config.y};

  plan.style = derive_style(config);
  plan.decorations = config.decorations;
  plan.zoom_button_enabled = config.maximizable;
  plan.title_bar_transparent = title_bar_transparent(config.title_bar_style);
  plan.title_hidden = config.hidden_title;

  // Asking for both is contradictory; staying above other windows is the one a user notices.
  plan.level = config.always_on_top      ? WindowLevel::Above
               : config.always_on_bottom ? WindowLevel::Below
                                         : WindowLevel::Normal;
  plan.visible_on_all_workspaces = config.visible_on_all_workspaces;
  plan.content_protected = config.content_protected;
  plan.shadow = config.shadow;
  plan.transparent = config.transparent;
  plan.background_color = config.background_color;
  plan.tabbing_identifier = config.tabbing_identifier;

  plan.focusable = config.focusable;
  plan.visible = config.visible;
  plan.focus = config.focus;
  plan.maximized = config.maximized;
  plan.fullscreen = config.fullscreen;
  plan.theme = config.theme;
  return plan;
}

FrameLimit min_frame_limit(Size content_min, Size frame, Size content) {
  Size extra = frame_extra(frame, content);
  Size limit{content_min.width + extra.width, content_min.height + extra.height};
  FrameLimit result{limit, std::nullopt};
  if (frame.width < limit.width || frame.height < limit.height) {
    result.new_frame_size =
        Size{std::max(frame.width, limit.width), std::max(frame.height, limit.height)};
  }
  return result;
}

FrameLimit max_frame_limit(Size content_max, Size frame, Size content) {
  Size extra = frame_extra(frame, content);
  Size limit{content_max.width + extra.width, content_max.height + extra.height};
  FrameLimit result{limit, std::nullopt};
  if (frame.width > limit.width || frame.height > limit.height) {
    result.new_frame_size =
        Size{std::min(frame.width, limit.width), std::min(frame.height, limit.height)};
  }
  return result;
}

Rect resize_keeping_top(const Rect& frame, Size new_size, YAxis axis) {
  Rect out{frame.x, frame.y, new_size.width, new_size.height};
  switch (axis) {
    case YAxis::Down:
      break;  // y is the top edge already
    case YAxis::Up:
      out.y = frame.y + frame.height - new_size.height;  // y is the bottom edge
      break;
  }
  return out;
}

std::optional<CloseAndDestroy> WindowRegistry::on_close_requested(WindowId id) {
  // Only a subscription to close requests naming this window could hold the close back and leave
  // it to the page. Nothing can subscribe (every event command is refused), so the close proceeds.
  if (!open_.contains(id) || !closing_.insert(id).second) return std::nullopt;
  return CloseAndDestroy{id};
}

std::optional<ExitRequest> WindowRegistry::on_destroyed(WindowId id) {
  closing_.erase(id);
  if (open_.erase(id) == 0) return std::nullopt;
  if (!open_.empty()) return std::nullopt;
  return ExitRequest{0};
}

}  // namespace native
