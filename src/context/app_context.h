#pragma once
// The application context: everything the shell needs to know about the application before
// it creates anything. All of it is compiled in; nothing is read from disk or from the
// environment. The interface files (the asset table) are handed to the shell separately.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/acl.h"
#include "context/semver.h"

namespace tasven::context {

// Settings not listed keep the shell's defaults: resizable, maximizable, minimizable,
// closable, focused when shown, not full-screen, not maximized, not on top, in the taskbar.
struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;  // entry page inside the asset table
  std::uint32_t width = 0;  // logical pixels
  std::uint32_t height = 0;
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  bool centered = false;
  bool transparent = false;
  // Created hidden; shown once the page has painted (or by the watchdog).
  bool visible = true;
  // The page draws its own title bar.
  bool decorations = true;
};

struct SecurityConfig {
  std::optional<std::string> content_security_policy;
  bool asset_protocol_enabled = false;
  // Glob patterns of the paths the asset protocol may serve. What it actually serves is
  // further narrowed to pictures and videos (see file_protocol.h).
  std::vector<std::string> asset_protocol_scope;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::string frontend_dist;  // build input of the asset table, for reference only
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Pixels in place in the executable's constant data: RGBA, 8 bits a channel, rows top to
// bottom.
struct IconView {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  IconView default_window_icon;
  const GrantTable* grants = nullptr;

  // None when no window has this label.
  const WindowConfig* window(std::string_view label) const;
};

// Builds the context from the compiled-in constants. Throws std::runtime_error when one of
// them is malformed (a broken build, not a run-time condition).
AppContext build_app_context();

}  // namespace tasven::context
