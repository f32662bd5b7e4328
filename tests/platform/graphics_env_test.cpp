#include "platform/graphics_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_env.h"

namespace tasven::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER";

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// A machine without a graphics processor (Xvfb, a virtual machine) has no render node; a card node alone (a
// display without 3D) does not count, nor does a missing folder.
TEST(GraphicsEnv, RenderNodeFoundOnlyWhenOneCanBeOpened) {
  test::TempSandbox sandbox;
  const fs::path dri = sandbox.root() / "dri";
  EXPECT_FALSE(has_render_node(dri.string()));
  fs::create_directories(dri);
  test::write_text(dri / "card0", "");
  EXPECT_FALSE(has_render_node(dri.string()));
  fs::create_directory(dri / "renderD129");  // a folder by that name cannot be opened for writing
  EXPECT_FALSE(has_render_node(dri.string()));
  test::write_text(dri / "renderD128", "");
  EXPECT_TRUE(has_render_node(dri.string()));
}

TEST(GraphicsEnv, WithoutRenderNodeTheSharedMemoryRendererIsAskedFor) {
  test::TempSandbox sandbox;
  const fs::path dri = sandbox.root() / "dri";
  fs::create_directories(dri);
  {
    test::ScopedEnv unset(kDmabuf, std::nullopt);
    EXPECT_TRUE(choose_web_renderer(dri.string()));
    EXPECT_EQ(env(kDmabuf), "1");
  }
  {
    // The user's own choice stays.
    test::ScopedEnv chosen(kDmabuf, "0");
    EXPECT_TRUE(choose_web_renderer(dri.string()));
    EXPECT_EQ(env(kDmabuf), "0");
  }
  {
    test::ScopedEnv unset(kDmabuf, std::nullopt);
    test::write_text(dri / "renderD128", "");
    EXPECT_FALSE(choose_web_renderer(dri.string()));
    EXPECT_EQ(env(kDmabuf), std::nullopt);
  }
}

TEST(GraphicsEnv, PageIsToldOnlyAboutSoftwareGraphics) {
  EXPECT_EQ(software_graphics_script(false), "");
  EXPECT_NE(software_graphics_script(true).find("__tasvenSoftwareGraphics"), std::string::npos);
}

}  // namespace
}  // namespace tasven::platform
