#pragma once
// What the machine's graphics can do for the web view, decided before GTK and WebKit start.
#include <string>

namespace tasven::platform {

// True when `dri_dir` holds a DRM render node (renderD*) this process can open for reading and writing: the
// sign of a graphics processor that WebKit and WebGL can draw with.
bool has_render_node(const std::string& dri_dir = "/dev/dri");

// Without a render node WebKit's DMA-BUF renderer draws each frame with a software GL and copies it to the
// window: measured under Xvfb, a 2 px change repainted twice a second cost 6.8 % of a core in the web process
// and 2.2 % in the program, against 2.2 % and 1.0 % with the shared-memory renderer. So without one the
// shared-memory renderer is asked for (WEBKIT_DISABLE_DMABUF_RENDERER=1), unless the user set that variable.
// Must run before GTK and WebKit start. Returns whether no render node was found.
bool choose_web_renderer(const std::string& dri_dir = "/dev/dri");

// The document-start script that tells the page the graphics are software (`window.__tasvenSoftwareGraphics`),
// so its terminals draw with the DOM instead of a software WebGL; empty when there is a render node.
std::string software_graphics_script(bool software);

}  // namespace tasven::platform
