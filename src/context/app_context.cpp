/*
 * Assembles the application's fixed settings, package data, grants and window icon into one
 * AppContext. The values are constants of this code, apart from the version, which the build
 * supplies, and the grant table, which is shared by pointer. build_app_context throws when the
 * version does not parse or a configured window has no grants, so a caller never receives a
 * half-filled context.
 */
#include "context/app_context.h"

#include <array>
#include <stdexcept>

#ifndef TASVEN_VERSION
#error "TASVEN_VERSION must come from the build (project version)"
#endif

namespace tasven::context {
namespace {

constexpr std::string_view kProductName = "Tasven CLI";
constexpr std::string_view kVersionText = TASVEN_VERSION;
constexpr std::string_view kIdentifier = "dev.tasven.cli";

// ---- default window icon ----------------------------------------------------------------

constexpr int kIconSide = 32;
using IconPixels = std::array<std::uint8_t, kIconSide * kIconSide * 4>;

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb kIconBackground{24, 24, 24};
constexpr Rgb kIconLogo{150, 150, 150};
constexpr Rgb kIconDots{214, 214, 214};

// Pixels are stored row by row, four bytes each, with alpha always opaque: x 7, y 6 starts at (6 *
// 32 + 7) * 4 = 796. Coordinates are not checked, so callers must stay within 0 to 31.
constexpr void put(IconPixels& px, int x, int y, Rgb c) {
  std::size_t i = static_cast<std::size_t>((y * kIconSide + x) * 4);
  px[i] = c.r;
  px[i + 1] = c.g;
  px[i + 2] = c.b;
  px[i + 3] = 255;
}

constexpr void fill(IconPixels& px, int x0, int y0, int w, int h, Rgb c) {
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) put(px, x, y, c);
  }
}

// An opaque dark square with a prompt pictogram (a chevron and an underscore) and three
// dots above it, like the controls of a terminal window.
constexpr IconPixels draw_default_icon() {
  IconPixels px{};
  fill(px, 0, 0, kIconSide, kIconSide, kIconBackground);
  // The dots start at columns 7, 11 and 15, each two pixels square.
  for (int dot = 0; dot < 3; ++dot) fill(px, 7 + dot * 4, 6, 2, 2, kIconDots);
  // The chevron: rows 12 to 24, its tip at row 18, three pixels thick.
  for (int y = 12; y <= 24; ++y) {
    // `off` is the distance from the tip's row: row 12 gives 6 and starts at column 7, row 18
    // gives 0 and starts at column 13, and row 24 is back at column 7.
    int off = y < 18 ? 18 - y : y - 18;
    fill(px, 7 + (6 - off), y, 3, 1, kIconLogo);
  }
  fill(px, 17, 23, 8, 2, kIconLogo);
  return px;
}

// Drawn during compilation, so a shape reaching past the end of the pixel array stops the build.
constexpr IconPixels kDefaultIcon = draw_default_icon();
static_assert(kDefaultIcon.size() == 4096);

// ---- configuration ----------------------------------------------------------------------

WindowConfig main_window_config() {
  WindowConfig w;
  w.label = "main";
  w.title = std::string(kProductName);
  w.page = "index.html";
  w.width = 1600;
  w.height = 900;
  w.min_width = 900;
  w.min_height = 600;
  w.centered = true;
  w.transparent = true;
  w.visible = false;
  w.decorations = false;
  return w;
}

}  // namespace

// The pointer leads into this context's own window list, so it must not outlive the context or a
// change to that list. Null means no such label.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const WindowConfig& w : config.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

AppContext build_app_context() {
  AppContext ctx;

  ctx.config.product_name = std::string(kProductName);
  ctx.config.version = std::string(kVersionText);
  ctx.config.identifier = std::string(kIdentifier);
  ctx.config.windows.push_back(main_window_config());
  ctx.config.security.content_security_policy = std::nullopt;
  ctx.config.security.asset_protocol_enabled = true;
  ctx.config.security.asset_protocol_scope = {"**"};
  ctx.config.frontend_dist = "./src-ui/dist";

  Expected<SemVer> version = parse_semver(kVersionText);
  if (!version) throw std::runtime_error("application context: " + version.error());
  ctx.package.name = std::string(kProductName);
  ctx.package.version = std::move(*version);
  ctx.package.authors = "";
  ctx.package.description = "Lightweight Multi-layer AI CLI Terminal";
  ctx.package.package_name = "tasven-cli";

  ctx.grants = &grant_table();
  // A window the grants do not cover could not even listen to events; catch that here
  // rather than as a dead interface.
  for (const WindowConfig& w : ctx.config.windows) {
    bool granted = false;
    for (std::string_view pattern : ctx.grants->window_patterns) granted |= window_label_matches(pattern, w.label);
    if (!granted) throw std::runtime_error("application context: no grants cover the window \"" + w.label + "\"");
  }

  // The pixels have static storage, so a view of them remains valid after this function returns.
  ctx.default_window_icon = IconView{kDefaultIcon, kIconSide, kIconSide};
  return ctx;
}

}  // namespace tasven::context
