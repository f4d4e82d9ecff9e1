// The application menu on macOS: the core's menu tree becomes the main NSMenu. Each predefined
// entry sends its responder-chain action with no target of its own, except About, which is its own
// target and shows the standard About panel with the options of its metadata, in order. Automatic
// enabling is off in every menu: an entry is enabled by its own flag only.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cocoa_state.h"
#include "cocoa_tables.h"

namespace {

// The About panel's value of an option: the picture for the icon, an attributed string for the
// credits, the text itself for the rest.
NSImage* image_of(const native::Icon& icon) {
  const std::size_t row = static_cast<std::size_t>(icon.width) * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != row * icon.height) return nil;
  NSBitmapImageRep* bitmap =
      [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                              pixelsWide:static_cast<NSInteger>(icon.width)
                                              pixelsHigh:static_cast<NSInteger>(icon.height)
                                           bitsPerSample:8
                                         samplesPerPixel:4
                                                hasAlpha:YES
                                                isPlanar:NO
                                          colorSpaceName:NSDeviceRGBColorSpace
                                            bitmapFormat:NSBitmapFormatAlphaNonpremultiplied
                                             bytesPerRow:static_cast<NSInteger>(row)
                                            bitsPerPixel:32];
  if (bitmap == nil) return nil;
  std::memcpy(bitmap.bitmapData, icon.rgba.data(), icon.rgba.size());
  NSImage* image = [[NSImage alloc] initWithSize:NSMakeSize(icon.width, icon.height)];
  [image addRepresentation:bitmap];
  return image;
}

id panel_value(const native::AboutPanelEntry& entry) {
  if (const auto* icon = std::get_if<native::Icon>(&entry.value)) return image_of(*icon);
  NSString* text = native::cocoa::ns(std::get<std::string>(entry.value));
  switch (entry.option) {
    case native::AboutPanelOption::Credits:
      return [[NSAttributedString alloc] initWithString:text];
    case native::AboutPanelOption::ApplicationName:
    case native::AboutPanelOption::ApplicationVersion:
    case native::AboutPanelOption::Version:
    case native::AboutPanelOption::Copyright:
    case native::AboutPanelOption::ApplicationIcon:
      return text;
  }
  return text;
}

}  // namespace

// An About entry: its own target, holding the panel options of its metadata.
@interface ShellAboutItem : NSMenuItem
- (void)useOptions:(std::vector<native::AboutPanelEntry>)options;
- (void)showAboutPanel:(id)sender;
@end

@implementation ShellAboutItem {
  std::vector<native::AboutPanelEntry> _options;
}

- (void)useOptions:(std::vector<native::AboutPanelEntry>)options {
  _options = std::move(options);
}

- (void)showAboutPanel:(id)sender {
  NSMutableDictionary<NSString*, id>* options = [NSMutableDictionary dictionary];
  for (const native::AboutPanelEntry& entry : _options) {
    id value = panel_value(entry);
    if (value != nil)
      options[native::cocoa::ns(native::cocoa::about_option_key(entry.option))] = value;
  }
  [NSApp orderFrontStandardAboutPanelWithOptions:options];
}

@end

namespace native::cocoa {
namespace {

class MenuBuilder {
 public:
  explicit MenuBuilder(std::string app_name) : app_name_(std::move(app_name)) {}

  NSMenu* build_menu(NSString* title, const std::vector<MenuEntry>& entries) {
    NSMenu* menu = [[NSMenu alloc] initWithTitle:title];
    menu.autoenablesItems = NO;
    // From macOS 15.2 AppKit would add the Writing Tools entries to a menu with editing actions.
    if (@available(macOS 15.2, *)) menu.automaticallyInsertsWritingToolsItems = NO;
    for (const MenuEntry& entry : entries) [menu addItem:build_entry(entry)];
    return menu;
  }

 private:
  NSMenuItem* build_entry(const MenuEntry& entry) {
    if (const auto* submenu = std::get_if<Submenu>(&entry)) return submenu_item(*submenu);
    return predefined_item(std::get<Predefined>(entry));
  }

  NSMenuItem* submenu_item(const Submenu& submenu) {
    NSString* title = ns(displayed_title(submenu));
    NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:title action:nil keyEquivalent:@""];
    item.submenu = build_menu(title, submenu.entries);
    item.enabled = submenu.enabled;
    return item;
  }

  NSMenuItem* predefined_item(const Predefined& entry) {
    const PredefinedInfo& info = predefined_info(entry.kind);
    NSString* title = ns(displayed_title(entry, app_name_).value_or(""));
    NSMenuItem* item = nil;
    switch (info.role) {
      case PredefinedRole::SeparatorLine:
        return [NSMenuItem separatorItem];
      case PredefinedRole::Action:
        // No target: AppKit sends the action along the responder chain.
        item =
            [[NSMenuItem alloc] initWithTitle:title
                                       action:NSSelectorFromString(ns(action_selector(entry.kind)))
                                keyEquivalent:@""];
        break;
      case PredefinedRole::AboutPanel: {
        ShellAboutItem* about = [[ShellAboutItem alloc] initWithTitle:title
                                                               action:@selector(showAboutPanel:)
                                                        keyEquivalent:@""];
        about.target = about;
        [about useOptions:entry.about ? about_panel_options(*entry.about)
                                      : std::vector<AboutPanelEntry>{}];
        item = about;
        break;
      }
      case PredefinedRole::ServicesMenu: {
        item = [[NSMenuItem alloc] initWithTitle:title action:nil keyEquivalent:@""];
        NSMenu* services = [[NSMenu alloc] initWithTitle:title];
        services.autoenablesItems = NO;
        item.submenu = services;
        NSApp.servicesMenu = services;  // the system fills it
        break;
      }
    }
    const KeyEquivalentMask key = key_equivalent_mask(info.key_equivalent);
    item.keyEquivalent = ns(key.key);
    item.keyEquivalentModifierMask = static_cast<NSEventModifierFlags>(key.modifier_mask);
    item.enabled = entry.enabled;
    return item;
  }

  std::string app_name_;
};

// The menu of the top-level submenu `designated` points into, if it is one of `menu`'s entries.
NSMenu* designated_menu(const Menu& menu, NSMenu* built, const Submenu* designated) {
  if (designated == nullptr) return nil;
  for (std::size_t i = 0; i < menu.entries.size(); ++i) {
    if (std::get_if<Submenu>(&menu.entries[i]) == designated)
      return [built itemAtIndex:static_cast<NSInteger>(i)].submenu;
  }
  return nil;
}

}  // namespace

void install_main_menu(const Menu& menu) {
  // AppKit adds Start Dictation and Emoji & Symbols to a menu that holds editing actions unless
  // these are set; the menu shows only the entries of the model. Registered, not saved.
  // From macOS 14 it also adds AutoFill there. No documented setting keeps it out: the one known
  // switch is an undocumented default that, by its name, turns off AppKit's AutoFill heuristics
  // as a whole, which could take password AutoFill from the hub's sign-in form; so it stays.
  [[NSUserDefaults standardUserDefaults] registerDefaults:@{
    @"NSDisabledDictationMenuItem" : @YES,
    @"NSDisabledCharacterPaletteMenuItem" : @YES,
  }];

  // The name under which the system lists the running application: the bundle's name.
  NSRunningApplication* running = [NSRunningApplication currentApplication];
  MenuBuilder builder(utf8(running.localizedName));
  NSMenu* bar = builder.build_menu(@"", menu.entries);
  NSApp.mainMenu = bar;
  if (NSMenu* window = designated_menu(menu, bar, window_menu(menu))) NSApp.windowsMenu = window;
  if (NSMenu* help = designated_menu(menu, bar, help_menu(menu))) NSApp.helpMenu = help;
}

}  // namespace native::cocoa
