/*
 * Decides from one probe of the DRM folder how WebKit draws and what script the page gets, with
 * true meaning software graphics for both.
 */
#include "platform/graphics_env.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tasven::platform {

bool has_render_node(const std::string& dri_dir) {
  std::error_code ec;
  // A missing or unreadable folder sets ec, so the loop ends and the answer is false.
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Matches at the start only: "renderD128" passes, "card0" does not.
    if (it->path().filename().string().rfind("renderD", 0) != 0) continue;
    int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

bool choose_web_renderer(const std::string& dri_dir) {
  if (has_render_node(dri_dir)) return false;
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
  return true;
}

std::string software_graphics_script(bool software) {
  if (!software) return "";
  return "Object.defineProperty(window, '__tasvenSoftwareGraphics', { value: true });";
}

}  // namespace tasven::platform
