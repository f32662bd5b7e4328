#pragma once
// Gemini CLI's `extension-enablement.json`, beside the user's extensions: per extension
// name, {"overrides": [path rules]}. The last rule that matches the folder a Gemini CLI runs
// in decides whether the extension loads there, and an extension without rules loads
// everywhere. A pane's extension gets one rule that keeps it off in every folder: only the
// pane's own process loads it, by naming it with --extensions, which Gemini CLI obeys
// whatever this file says.
//
// Gemini CLI ignores the whole file when any of it is not of that shape, and so would load
// every extension everywhere. Such a file is never rewritten: the user's entries would be
// lost, and the pane's rule would not count anyway. Nor is a link at the file's name followed
// or replaced (it is left as it is): the program writes no file of the user's through a link. Nor is a file of more than
// kEnablementMaxBytes read (no user keeps that many rules, and reading it would hold up
// every pane start and the program's end), nor one written that would grow past it.
//
// Gemini CLI (and the user) rewrite the file without any lock of ours, so every change is
// made against the file as it is at the moment of the replacement, read again as often as
// another writer came first; the members keep their order.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace tasven::mcp {

inline constexpr std::string_view kEnablementFile = "extension-enablement.json";
inline constexpr size_t kEnablementMaxBytes = size_t{4} << 20;
// A disabling rule for "/" and every folder below it.
inline constexpr std::string_view kOffEverywhere = "!/*";

// Picks the entries (by extension name) that go.
using EnablementPick = std::function<bool(std::string_view name)>;

// The file's text with the extension `name` off everywhere and every other entry as it was;
// none when the entry already says exactly that (nothing to write). `text` none: there is no
// file yet; a text of white space only has no entries either. An error when the text is not
// what Gemini CLI reads.
Expected<std::optional<std::string>> enablement_with_off(const std::optional<std::string>& text,
                                                         std::string_view name);

// The file's text without the entries `drop` picks; none when there are none of them. An
// error when the text is not what Gemini CLI reads.
Expected<std::optional<std::string>> enablement_without(std::string_view text, const EnablementPick& drop);

// The same on the file in `extensions_dir`. keep_extension_off creates the folder and the
// file as needed, and then marks the file as made by the program (`made_mark`, a file of our
// own); drop_enablement_entries removes a file so marked once it has no entry left, and
// keeps every other. Errors name the file and its fault; the file is then as it was.
Status keep_extension_off(const std::filesystem::path& extensions_dir, std::string_view name,
                          const std::filesystem::path& made_mark);
// Nothing happens without a file, or when nothing goes.
Status drop_enablement_entries(const std::filesystem::path& extensions_dir, const EnablementPick& drop,
                               const std::filesystem::path& made_mark);

}  // namespace tasven::mcp
