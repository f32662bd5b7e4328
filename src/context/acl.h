#pragma once
// Which commands a page may call, and from where.
//
// Two kinds of command reach the backend. Shell commands ("plugin:<part>|<command>") are
// answered by the shell itself and pass only when the grant table below names them for the
// calling window. The program's own commands go to the dispatcher, which accepts them only
// from the window "main" showing a page of the application's own origin.
#include <span>
#include <string>
#include <string_view>

namespace tasven::context {

// The origin of every page the application serves itself (the custom URI scheme).
inline constexpr std::string_view kAppOrigin = "app://localhost";

struct GrantTable {
  // Sorted, unique keys "plugin:<part>|<command>".
  std::span<const std::string_view> commands;
  // Window labels the grants apply to; "*" matches any run of characters.
  std::span<const std::string_view> window_patterns;
  // Grants hold only for pages served by the application, never for a remote page.
  bool local_only;
};

const GrantTable& grant_table();

// Whether `label` matches `pattern`, in which each "*" stands for any run of characters
// (also none) and everything else must match exactly.
bool window_label_matches(std::string_view pattern, std::string_view label);

// The shell's check for a "plugin:" command called from the window `window_label`, whose
// page is of the application's origin when `local_origin` is true.
bool acl_allows(std::string_view key, std::string_view window_label, bool local_origin);

// The rejection a page gets for a shell command outside the grants.
std::string acl_rejection_text(std::string_view key);

// Whether `uri` belongs to the application's origin: scheme and host exactly "app" and
// "localhost", no port or user part, followed by nothing or by a path, query or fragment.
bool is_app_origin_uri(std::string_view uri);

// The gate in front of the dispatcher: the program's own commands are taken only from the
// window "main" while it shows a page of the application's origin.
bool program_command_allowed(std::string_view window_label, std::string_view page_uri);

}  // namespace tasven::context
