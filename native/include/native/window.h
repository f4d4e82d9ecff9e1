// The native window as decisions: what a window's settings make of it at creation (WindowPlan),
// how a content-size limit becomes a frame-size limit, and what the shell does when a window asks
// to close or is gone. Backends realise these; they decide none of it themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace native {

// Backends identify their windows by this.
using WindowId = std::uint64_t;

// Sizes and positions are logical pixels (points).
struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  bool operator==(const Color&) const = default;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class Theme { Light, Dark };

// The window settings the window model reads. The defaults are those of a window whose settings
// set nothing; the application maps its own settings record into this.
struct WindowConfig {
  std::string title = "Shell App";
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;  // a position needs both x and y
  std::optional<double> y;
  bool center = false;

  bool decorations = true;
  bool fullscreen = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;      // the title text is not shown; the title bar stays
  bool title_bar_hidden = false;  // no title bar at all; no window setting asks for this today
  bool resizable = true;
  bool minimizable = true;
  bool closable = true;
  bool maximizable = true;

  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool shadow = true;
  bool transparent = false;
  std::optional<Color> background_color;
  // The system's automatic window tabbing (offering the window as a tab of others). Off: a
  // single-window shell has no use for tab commands, and switching it off keeps them out of the
  // menus the system fills.
  bool automatic_tabbing = false;
  std::optional<std::string> tabbing_identifier;

  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool maximized = false;
  std::optional<Theme> theme;  // none: follow the system appearance
  bool accept_first_mouse = false;

  bool operator==(const WindowConfig&) const = default;
};

// ---- Style ----------------------------------------------------------------------------------

struct StyleFlags {
  bool titled = false;
  bool closable = false;
  bool miniaturizable = false;
  bool resizable = false;
  bool full_size_content = false;  // the content extends under the title bar
  bool operator==(const StyleFlags&) const = default;
};

StyleFlags derive_style(const WindowConfig& config);

// ---- Creation plan ---------------------------------------------------------------------------

enum class WindowLevel { Normal, Above, Below };

struct WindowPlan {
  std::string title;
  Size content_size;
  // Content-size limits; an axis the settings leave open is 0 in the minimum and +infinity in the
  // maximum. nullopt: no limit at all.
  std::optional<Size> min_content_size;
  std::optional<Size> max_content_size;
  // Top-left corner of the content, from the top-left of the screen. nullopt: centre the window
  // with the system's own centring.
  std::optional<Point> position;

  StyleFlags style;
  bool decorations = true;
  bool zoom_button_enabled = true;
  bool title_bar_transparent = false;
  bool title_hidden = false;

  WindowLevel level = WindowLevel::Normal;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;  // no screen capture or sharing of the content
  bool shadow = true;
  bool transparent = false;  // non-opaque window with a clear background
  std::optional<Color> background_color;
  // The automatic tabbing switch is the application's (AppPlan), not a window's.
  std::optional<std::string> tabbing_identifier;

  bool focusable = true;  // may become the key window
  bool visible = true;
  bool focus = true;  // made key and brought to the front when shown
  bool maximized = false;
  bool fullscreen = false;
  std::optional<Theme> theme;  // none: read the application's appearance and follow the system
  // Whether a click that activates the window reaches the page is the webview's preference.
};

WindowPlan plan_window(const WindowConfig& config);

// ---- Size limits -----------------------------------------------------------------------------

// A content-size limit applied to a window whose frame and content currently have the given sizes.
struct FrameLimit {
  Size frame_limit;  // the limit as a frame size (content plus title bar, borders)
  std::optional<Size>
      new_frame_size;  // set when the window breaks the limit and must be resized now
  bool operator==(const FrameLimit&) const = default;
};

// The minimum: a narrower or shorter window grows to it (each axis on its own).
FrameLimit min_frame_limit(Size content_min, Size frame, Size content);
// The maximum: a wider or taller window shrinks to it (each axis on its own).
FrameLimit max_frame_limit(Size content_max, Size frame, Size content);

// Which way y grows in the coordinates of a rectangle: Down for top-left origins (GTK, X11),
// Up for bottom-left origins (macOS screen coordinates).
enum class YAxis { Down, Up };

// `frame` given the new size with its top edge where it was.
Rect resize_keeping_top(const Rect& frame, Size new_size, YAxis axis);

// ---- Close rule and the set of windows -------------------------------------------------------

struct CloseAndDestroy {
  WindowId id;
  bool operator==(const CloseAndDestroy&) const = default;
};

// The last window is gone: end the run loop; the process exits with this status.
struct ExitRequest {
  int status = 0;
  bool operator==(const ExitRequest&) const = default;
};

// The shell's open windows. Main thread only. Of all window events only a close request and
// the destruction lead to anything; every other report (resized, moved, focus, scale, theme, drops,
// created, full screen) is left to the window system.
class WindowRegistry {
 public:
  void add(WindowId id) { open_.insert(id); }
  bool contains(WindowId id) const { return open_.contains(id); }
  std::size_t size() const { return open_.size(); }

  // A window never closes by itself; it asks, and the shell answers here: it closes and destroys
  // the window. A window already on its way out (or unknown) is not closed a second time.
  std::optional<CloseAndDestroy> on_close_requested(WindowId id);
  // Forgets the window; an exit request when that was the last one. A window that was not (or is
  // no longer) in the set changes nothing, so a repeated report cannot exit twice.
  std::optional<ExitRequest> on_destroyed(WindowId id);

 private:
  std::set<WindowId> open_;
  std::set<WindowId> closing_;
};

}  // namespace native
