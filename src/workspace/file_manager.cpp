#include "workspace/file_manager.h"

#include <gio/gio.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "core/open_url.h"
#include "platform/real_path.h"
#include "platform/os_error.h"
#include "platform/spawn.h"
#include "workspace/path_guard.h"
#include "workspace/session_text.h"

namespace tasven::workspace {

namespace {

constexpr const char* kFailedText = "Failed to open Explorer: ";
constexpr int kBusTimeoutMs = 5000;

// Only a bus that is configured or has its well-known socket: GIO would otherwise try to
// start one through X11 autolaunch.
bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || *runtime != '/') return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool show_items_over_bus(const std::string& absolute) {
  if (!session_bus_configured()) return false;
  // A connection of our own rather than the process-wide one: that one ends the process when
  // the bus goes away, and the shell's GTK shares it.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return false;
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  bool shown = false;
  if (gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error)) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
        &error);
    g_free(uri);
    if (reply) {
      g_variant_unref(reply);
      shown = true;
    }
  }
  g_clear_error(&error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return shown;
}

}  // namespace

Status show_in_folder(const std::string& path) {
  if (workspace::has_nul(path)) return fail(kFailedText + std::string(workspace::kNulPathText));
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return fail(kFailedText + platform::last_os_error());
    absolute = std::string(cwd) + "/" + absolute;
  }
  if (show_items_over_bus(absolute)) return Status::success();

  // The opener runs what it is given: the "folder" of a/b can be a .desktop launcher or an
  // executable named a. Only a real folder goes to it, by its resolved path, and only one
  // that open_url would hand on as a file address too.
  std::string folder(workspace::parent_of(absolute));
  if (folder.empty()) folder = "/";
  auto real = platform::real_path(folder);
  if (!real) return fail(kFailedText + platform::last_os_error());
  struct stat st {};
  if (::stat(real->c_str(), &st) != 0) return fail(kFailedText + platform::last_os_error());
  if (!S_ISDIR(st.st_mode)) return fail(kFailedText + platform::os_error_text(ENOTDIR));
  gchar* uri = g_filename_to_uri(real->c_str(), nullptr, nullptr);
  std::string refusal = uri ? core::open_url_refusal(uri) : "the folder has no file address";
  g_free(uri);
  if (!refusal.empty()) return fail(kFailedText + refusal);
  platform::SpawnOptions o;
  o.argv = {"xdg-open", *real};
  auto child = platform::spawn_process(o);
  if (!child) return fail(kFailedText + child.error());
  // Reaped off the caller's thread, so the answer does not wait for the program.
  std::thread([pid = child->pid] { (void)platform::wait_process(pid); }).detach();
  return Status::success();
}

}  // namespace tasven::workspace
