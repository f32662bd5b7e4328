// The shell's own commands ("plugin:<part>|<command>") that the page uses. They run on the
// main thread; the grant check happened before.
#include <vector>

#include "shell/gtk_shell.h"

namespace tasven::shell {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Gives the empty string when args is no object, the key is absent or its value is not a string,
// so a caller can't tell a missing argument from an empty one. The type is checked before get
// because get throws on a mismatch.
std::string string_arg(const json& args, const char* key) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

// Only a JSON true counts: a missing key, the number 1 or the string "true" all give false.
bool bool_arg(const json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// What one open chooser needs until its answer comes. Allocated in open_dialog and freed by
// on_dialog_response, it holds the reference to the chooser that is dropped there.
struct DialogRequest {
  GtkFileChooserNative* chooser;
  bool multiple;
  std::function<void(ordered_json)> done;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* req = static_cast<DialogRequest*>(data);
  // Stays null unless the user accepted, so cancelling or closing the dialog reports null.
  ordered_json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Both the list and each name in it belong to the caller, so each name is freed once copied
    // and the list's nodes after the loop.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<std::string> paths;
    for (GSList* f = files; f; f = f->next) {
      paths.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    // The shape follows the request, not the count: with multiple set, one chosen file still gives
    // a list of one.
    if (req->multiple)
      result = paths;
    else if (!paths.empty())
      result = paths.front();
  }
  req->done(std::move(result));
  // A native chooser is not owned by GTK as a toplevel window is, so this releases the reference
  // that came from its creation.
  g_object_unref(req->chooser);
  delete req;
}

// Opens the system's file or folder chooser; `done` gets a path, a list of paths (multiple)
// or null when the user cancels.
void open_dialog(GtkWindow* parent, const json& args, std::function<void(ordered_json)> done) {
  bool directory = bool_arg(args, "directory");
  bool multiple = bool_arg(args, "multiple");
  std::string title = string_arg(args, "title");
  if (title.empty()) title = directory ? "Select folder" : "Open file";
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple ? TRUE : FALSE);
  if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
    for (const auto& f : args["filters"]) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, string_arg(f, "name").c_str());
      if (f.contains("extensions") && f["extensions"].is_array()) {
        for (const auto& ext : f["extensions"]) {
          if (!ext.is_string()) continue;
          std::string e = ext.get<std::string>();
          // Taken as it stands: built like the others it would become "*.*", which misses names
          // without a dot.
          if (e == "*") {
            gtk_file_filter_add_pattern(filter, "*");
            continue;
          }
          // Match the extension in any letter case.
          std::string pattern = "*.";
          // Each ASCII letter becomes a set of both its cases and other characters are kept, so
          // "mp3" gives "*.[mM][pP]3".
          for (char c : e) {
            if (g_ascii_isalpha(c)) {
              pattern += '[';
              pattern += g_ascii_tolower(c);
              pattern += g_ascii_toupper(c);
              pattern += ']';
            } else {
              pattern += c;
            }
          }
          gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
      }
      // The chooser takes over the new filter's floating reference, so there is nothing to release
      // here.
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
  }
  auto* req = new DialogRequest{chooser, multiple, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response), req);
  // Returns at once; the answer arrives later through the response signal, which is why the
  // request lives on the heap.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

// Posted to the main queue because GTK may be used only on its own thread; done is later called
// there too. With multiple unset the result is a path or null, and null becomes nullopt.
void GtkShell::pick_folder(std::function<void(std::optional<std::string>)> done) {
  main_.post([this, done = std::move(done)]() mutable {
    open_dialog(window_, json{{"directory", true}}, [done = std::move(done)](ordered_json r) {
      if (r.is_string())
        done(r.get<std::string>());
      else
        done(std::nullopt);
    });
  });
}

// Settles the reply in every branch, at once except for reading the clipboard and opening the
// dialog, whose callbacks hold the reply until their result comes.
void GtkShell::handle_shell_command(const std::string& key, const json& args, std::shared_ptr<PageReply> reply) {
  if (key == "plugin:app|version") {
    reply->resolve(context_.config.version);
  } else if (key == "plugin:app|name") {
    reply->resolve(context_.config.product_name);
  } else if (key == "plugin:event|listen" || key == "plugin:event|unlisten") {
    std::string event = string_arg(args, "event");
    // Also catches an event that is absent or not a string, since string_arg returns empty for
    // both.
    if (event.empty()) {
      reply->reject("missing event name");
      return;
    }
    if (key == "plugin:event|listen")
      emitter_->listen(event);
    else
      emitter_->unlisten(event);
    reply->resolve(nullptr);
  } else if (key == "plugin:clipboard-manager|read_text") {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // The C callback carries a single pointer, so the shared reply is moved to the heap to stay
    // alive until the text arrives; the callback deletes it.
    auto* held = new std::shared_ptr<PageReply>(std::move(reply));
    gtk_clipboard_request_text(
        cb,
        +[](GtkClipboard*, const gchar* text, gpointer data) {
          auto* r = static_cast<std::shared_ptr<PageReply>*>(data);
          // Null text means the clipboard holds nothing readable as text; the page gets null then,
          // not an error.
          if (text)
            (*r)->resolve(std::string(text));
          else
            (*r)->resolve(nullptr);
          delete r;
        },
        held);
  } else if (key == "plugin:clipboard-manager|write_text") {
    std::string text = string_arg(args, "text");
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
    // Asks for the text to be kept by a clipboard manager, so that it can outlast this program.
    gtk_clipboard_store(cb);
    reply->resolve(nullptr);
  } else if (key == "plugin:dialog|open") {
    open_dialog(window_, args, [reply](ordered_json r) { reply->resolve(r); });
  } else if (key == "plugin:window|start_dragging") {
    // The window manager needs the button, root position and time of the press that starts the
    // drag. With no press recorded nothing moves, yet the command still resolves.
    if (last_press_.button != 0) {
      gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_.button), static_cast<gint>(last_press_.x_root),
                                 static_cast<gint>(last_press_.y_root), last_press_.time);
    }
    reply->resolve(nullptr);
  } else if (key == "plugin:window|internal_toggle_maximize") {
    if (gtk_window_is_maximized(window_))
      gtk_window_unmaximize(window_);
    else
      gtk_window_maximize(window_);
    reply->resolve(nullptr);
  } else {
    reply->reject("Command " + key + " is not available in this shell");
  }
}

}  // namespace tasven::shell
