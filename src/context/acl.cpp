/*
 * Decides which commands a page may call. Shell command keys go through acl_allows, which requires
 * a page of the application's origin, then an exact hit in the sorted key list, then a window
 * label that fits one of the patterns. The program's own commands go through
 * program_command_allowed, which looks only at the label and the page address. The table is built
 * at compile time and never changes, so the checks need no lock.
 */
#include "context/acl.h"

#include <algorithm>
#include <array>

namespace tasven::context {
namespace {

using namespace std::string_view_literals;

// The shell commands the interface may call. Kept sorted so the check is a binary search;
// the static_asserts below hold the list to its sorting and to the size of each part.
constexpr std::array kGrantedCommands = {
    "plugin:app|bundle_type"sv,
    "plugin:app|identifier"sv,
    "plugin:app|name"sv,
    "plugin:app|register_listener"sv,
    "plugin:app|remove_listener"sv,
    "plugin:app|shell_version"sv,
    "plugin:app|version"sv,
    "plugin:clipboard-manager|read_text"sv,
    "plugin:clipboard-manager|write_text"sv,
    "plugin:dialog|message"sv,
    "plugin:dialog|open"sv,
    "plugin:dialog|save"sv,
    "plugin:event|emit"sv,
    "plugin:event|emit_to"sv,
    "plugin:event|listen"sv,
    "plugin:event|unlisten"sv,
    "plugin:global-shortcut|is_registered"sv,
    "plugin:global-shortcut|register"sv,
    "plugin:global-shortcut|unregister"sv,
    "plugin:global-shortcut|unregister_all"sv,
    "plugin:image|from_bytes"sv,
    "plugin:image|from_path"sv,
    "plugin:image|new"sv,
    "plugin:image|rgba"sv,
    "plugin:image|size"sv,
    "plugin:menu|append"sv,
    "plugin:menu|create_default"sv,
    "plugin:menu|get"sv,
    "plugin:menu|insert"sv,
    "plugin:menu|is_checked"sv,
    "plugin:menu|is_enabled"sv,
    "plugin:menu|items"sv,
    "plugin:menu|new"sv,
    "plugin:menu|popup"sv,
    "plugin:menu|prepend"sv,
    "plugin:menu|remove"sv,
    "plugin:menu|remove_at"sv,
    "plugin:menu|set_accelerator"sv,
    "plugin:menu|set_as_app_menu"sv,
    "plugin:menu|set_as_help_menu"sv,
    "plugin:menu|set_as_window_menu"sv,
    "plugin:menu|set_checked"sv,
    "plugin:menu|set_enabled"sv,
    "plugin:menu|set_icon"sv,
    "plugin:menu|set_native_icon"sv,
    "plugin:menu|set_text"sv,
    "plugin:menu|text"sv,
    "plugin:path|basename"sv,
    "plugin:path|dirname"sv,
    "plugin:path|extname"sv,
    "plugin:path|is_absolute"sv,
    "plugin:path|join"sv,
    "plugin:path|normalize"sv,
    "plugin:path|resolve"sv,
    "plugin:path|resolve_directory"sv,
    "plugin:resources|close"sv,
    "plugin:tray|get_by_id"sv,
    "plugin:tray|new"sv,
    "plugin:tray|remove_by_id"sv,
    "plugin:tray|set_icon"sv,
    "plugin:tray|set_icon_as_template"sv,
    "plugin:tray|set_menu"sv,
    "plugin:tray|set_show_menu_on_left_click"sv,
    "plugin:tray|set_temp_dir_path"sv,
    "plugin:tray|set_title"sv,
    "plugin:tray|set_tooltip"sv,
    "plugin:tray|set_visible"sv,
    "plugin:webview|create_webview_window"sv,
    "plugin:webview|get_all_webviews"sv,
    "plugin:webview|internal_toggle_devtools"sv,
    "plugin:webview|webview_position"sv,
    "plugin:webview|webview_size"sv,
    // Windows: read-only queries, then the controls the page's own title bar needs.
    "plugin:window|available_monitors"sv,
    "plugin:window|close"sv,
    "plugin:window|create"sv,
    "plugin:window|current_monitor"sv,
    "plugin:window|cursor_position"sv,
    "plugin:window|get_all_windows"sv,
    "plugin:window|hide"sv,
    "plugin:window|inner_position"sv,
    "plugin:window|inner_size"sv,
    "plugin:window|internal_toggle_maximize"sv,
    "plugin:window|is_always_on_top"sv,
    "plugin:window|is_closable"sv,
    "plugin:window|is_decorated"sv,
    "plugin:window|is_enabled"sv,
    "plugin:window|is_focused"sv,
    "plugin:window|is_fullscreen"sv,
    "plugin:window|is_maximizable"sv,
    "plugin:window|is_maximized"sv,
    "plugin:window|is_minimizable"sv,
    "plugin:window|is_minimized"sv,
    "plugin:window|is_resizable"sv,
    "plugin:window|is_visible"sv,
    "plugin:window|maximize"sv,
    "plugin:window|minimize"sv,
    "plugin:window|monitor_from_point"sv,
    "plugin:window|outer_position"sv,
    "plugin:window|outer_size"sv,
    "plugin:window|primary_monitor"sv,
    "plugin:window|scale_factor"sv,
    "plugin:window|set_focus"sv,
    "plugin:window|set_ignore_cursor_events"sv,
    "plugin:window|set_position"sv,
    "plugin:window|set_size"sv,
    "plugin:window|show"sv,
    "plugin:window|start_dragging"sv,
    "plugin:window|theme"sv,
    "plugin:window|title"sv,
    "plugin:window|unmaximize"sv,
};

// Only "main" ever exists; the other two keep windows that may be added later on the same
// footing.
constexpr std::array kGrantedWindowPatterns = {"main"sv, "detached-*"sv, "island"sv};

// Comparing neighbours strictly also rules out duplicates, because two equal keys next to each
// other fail. A list of no keys or one key passes, as the loop starts at the second.
constexpr bool strictly_sorted(std::span<const std::string_view> keys) {
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (!(keys[i - 1] < keys[i])) return false;
  }
  return true;
}

// Compares the whole text between "plugin:" and the bar, so a part that merely begins with `part`
// is not counted. One malformed key anywhere in the list (wrong prefix, no bar, or nothing after
// it) makes the result 0 whatever the part, which fails the build through the counts below.
constexpr std::size_t count_part(std::string_view part) {
  std::size_t n = 0;
  for (std::string_view key : kGrantedCommands) {
    std::string_view prefix = "plugin:";
    if (key.substr(0, prefix.size()) != prefix) return 0;
    key.remove_prefix(prefix.size());
    std::size_t bar = key.find('|');
    if (bar == std::string_view::npos || bar + 1 == key.size()) return 0;
    if (key.substr(0, bar) == part) ++n;
  }
  return n;
}

// The binary search in acl_allows could miss a granted key if the order were broken. A new key
// goes in byte order, where a shorter key comes before its own extensions: "set_icon" before
// "set_icon_as_template".
static_assert(strictly_sorted(kGrantedCommands), "grant keys must be sorted and unique");
static_assert(kGrantedCommands.size() == 110);
// These twelve counts add up to the 110 asserted above, so no key can belong to a part that is not
// named here. A grant added or removed means changing both its part's count and the total.
static_assert(count_part("app") == 7 && count_part("event") == 4 && count_part("image") == 5 &&
              count_part("menu") == 22 && count_part("path") == 8 && count_part("resources") == 1 &&
              count_part("tray") == 11 && count_part("webview") == 5 && count_part("window") == 38 &&
              count_part("clipboard-manager") == 2 && count_part("dialog") == 3 &&
              count_part("global-shortcut") == 4);

// The spans refer to the two arrays above, which have static storage, so the table stays valid for
// the whole run.
constexpr GrantTable kGrantTable{kGrantedCommands, kGrantedWindowPatterns, true};

}  // namespace

const GrantTable& grant_table() { return kGrantTable; }

bool window_label_matches(std::string_view pattern, std::string_view label) {
  // Greedy glob with one backtrack point: on a mismatch after a "*", let that "*" swallow
  // one more character. Linear in practice and never recursive.
  std::size_t p = 0, l = 0;
  // `star` is the position of the last "*" seen and `star_l` the label position up to which it has
  // matched. For "detached-*" and "detached-7" both become 9; the "7" then finds the pattern used
  // up, so the star takes it, both texts are at their end and the label matches.
  std::size_t star = std::string_view::npos, star_l = 0;
  while (l < label.size()) {
    // Tested before the literal comparison, so that a "*" occurring in the label cannot use up the
    // pattern's "*" as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_l = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++star_l;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern text left over means the label ended too early: "mai" against "main" stops at 3 of 4
  // and fails.
  return p == pattern.size();
}

// The grants are not per window: a key in the list holds for each label that fits a pattern. The
// three refusals look alike to the caller, which gets false without a reason.
bool acl_allows(std::string_view key, std::string_view window_label, bool local_origin) {
  const GrantTable& table = grant_table();
  if (table.local_only && !local_origin) return false;
  if (!std::binary_search(table.commands.begin(), table.commands.end(), key)) return false;
  return std::any_of(table.window_patterns.begin(), table.window_patterns.end(),
                     [&](std::string_view pattern) { return window_label_matches(pattern, window_label); });
}

std::string acl_rejection_text(std::string_view key) {
  std::string text = "Command ";
  text += key;
  text += " not allowed by ACL";
  return text;
}

bool is_app_origin_uri(std::string_view uri) {
  if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  if (uri.size() == kAppOrigin.size()) return true;
  // Anything else right after the host ("localhost.evil", "localhost:8080", "localhostx")
  // names another origin.
  char next = uri[kAppOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

// Stricter than acl_allows: the label is compared exactly, not by pattern, so a window
// "detached-1" can use granted shell commands but none that pass through this gate.
bool program_command_allowed(std::string_view window_label, std::string_view page_uri) {
  return window_label == "main" && is_app_origin_uri(page_uri);
}

}  // namespace tasven::context
