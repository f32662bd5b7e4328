/*
 * Pins the values that build_app_context() returns, so that a changed product name, version,
 * window setting or icon shows up as a failed test. Each test builds its own context and shares
 * nothing with the others. ASSERT guards the steps that later lines rely on, such as a non-null
 * pointer or the length of the pixel buffer, while EXPECT lets the remaining checks run on.
 */
#include "context/app_context.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace tasven::context {
namespace {

TEST(AppContext, ConfigurationAndPackage) {
  AppContext ctx = build_app_context();
  EXPECT_EQ(ctx.config.product_name, "Tasven CLI");
  EXPECT_EQ(ctx.config.version, "1.8.8");
  EXPECT_FALSE(ctx.config.identifier.empty());

  EXPECT_EQ(ctx.package.name, "Tasven CLI");
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(ctx.package.version, (SemVer{1, 8, 8, "", ""}));
  // The page's version query answers this text.
  EXPECT_EQ(ctx.package.version.to_string(), "1.8.8");
  EXPECT_EQ(ctx.package.description, "Lightweight Multi-layer AI CLI Terminal");
  EXPECT_EQ(ctx.package.package_name, "tasven-cli");
  EXPECT_EQ(ctx.package.authors, "");

  EXPECT_FALSE(ctx.config.security.content_security_policy.has_value());
  EXPECT_TRUE(ctx.config.security.asset_protocol_enabled);
  EXPECT_EQ(ctx.config.security.asset_protocol_scope, std::vector<std::string>{"**"});
  ASSERT_NE(ctx.grants, nullptr);
  EXPECT_EQ(ctx.grants->commands.size(), 110u);
}

TEST(AppContext, OneHiddenUndecoratedMainWindow) {
  AppContext ctx = build_app_context();
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig* w = ctx.window("main");
  ASSERT_NE(w, nullptr);
  // A label with no configured window gives a null pointer, so a lookup result has to be tested
  // before use.
  EXPECT_EQ(ctx.window("island"), nullptr);
  EXPECT_EQ(w->title, "Tasven CLI");
  EXPECT_EQ(w->page, "index.html");
  EXPECT_EQ(std::tie(w->width, w->height), std::make_tuple(1600u, 900u));
  EXPECT_EQ(std::tie(w->min_width, w->min_height), std::make_tuple(900u, 600u));
  EXPECT_TRUE(w->centered);
  EXPECT_TRUE(w->transparent);
  EXPECT_FALSE(w->visible);
  EXPECT_FALSE(w->decorations);
  // The title bar the page draws depends on these two grants for its window.
  EXPECT_TRUE(acl_allows("plugin:window|start_dragging", w->label, true));
  EXPECT_TRUE(acl_allows("plugin:window|internal_toggle_maximize", w->label, true));
}

TEST(AppContext, DefaultIconIsAnOpaqueDarkSquareWithADrawing) {
  AppContext ctx = build_app_context();
  const IconView& icon = ctx.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 x 32 pixels at four bytes each make 4096; the ASSERT also protects the fixed indexes and
  // the i + 3 access below.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba[0], 24);
  EXPECT_EQ(icon.rgba[1], 24);
  EXPECT_EQ(icon.rgba[2], 24);
  EXPECT_EQ(icon.rgba[3], 255);

  std::set<std::tuple<int, int, int>> colours;
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    EXPECT_EQ(icon.rgba[i + 3], 255) << "pixel " << i / 4;
    colours.emplace(icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2]);
    // Only the first channel is compared with the background's 24, so a drawn pixel that also had
    // 24 there would not be counted.
    if (icon.rgba[i] != 24) ++drawn;
  }
  // Background, pictogram and dots; a blank or garbled icon fails here.
  EXPECT_EQ(colours.size(), 3u);
  // Of 1024 pixels, 41 to 199 must differ from the background, which rules out both an empty icon
  // and a filled one.
  EXPECT_GT(drawn, 40u);
  EXPECT_LT(drawn, 200u);

  // Constant data used in place: every build of the context shows the same bytes.
  EXPECT_EQ(build_app_context().default_window_icon.rgba.data(), icon.rgba.data());
}

}  // namespace
}  // namespace tasven::context
