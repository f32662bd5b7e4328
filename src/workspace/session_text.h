#pragma once
// Small text rules shared by the session-file readers: titles, injected text, turn counts,
// times, file names.
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tasven::workspace {

// Prefixes of text that the agent tools put into a user's turn themselves.
inline constexpr std::array<std::string_view, 9> kInjectedTextMarkers = {
    "<environment_context>", "<ide_opened_file>", "<ide_closed_file>", "<ide_selection>", "<system-reminder>",
    "<command-message>",     "<command-name>",    "# AGENTS.md",       "# GEMINI.md"};

inline constexpr size_t kTitleChars = 40;

// Line feeds become spaces; more than 40 characters are cut to 40 followed by "...".
// Takes valid UTF-8 and counts Unicode scalar values.
std::string title_from_text(std::string_view text);

// Whether the text, without white space at either end, begins with an injected marker.
bool is_injected_text(std::string_view text);

// The text without Unicode white space at either end.
std::string_view trim_space(std::string_view text);

// Half the message count rounded up: 1 message is 1 turn, 4 are 2.
uint32_t turns_from_count(uint32_t count);

// Whole milliseconds since the Unix epoch as decimal digits; empty before the epoch.
std::string millis_text(const struct timespec& t);

// The working folder that a project folder's name stands for, when that folder exists.
// "C--work--app" is a drive path (C:\work\app), which never names an existing folder here;
// "-home-me-app" (the form used on this system) gives /home/me/app. Empty otherwise.
std::string cwd_from_folder_name(std::string_view name);

// "C--work--app" -> "C:\work\app"; a name without "--" gives the empty text.
std::string decode_drive_folder_name(std::string_view name);

// Path pieces on byte strings ("/" separates; trailing separators are ignored).
std::string_view file_name_of(std::string_view path);
std::string_view parent_of(std::string_view path);
// The text after the last "." of a file name; none when there is no "." or the only one
// is the first character.
std::optional<std::string_view> extension_of(std::string_view name);
// The name without its extension.
std::string_view stem_of(std::string_view name);

}  // namespace tasven::workspace
