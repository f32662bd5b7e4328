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
// lost, and the pane's rule would not count anyway.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace tasven::mcp {

inline constexpr std::string_view kEnablementFile = "extension-enablement.json";
// A disabling rule for "/" and every folder below it.
inline constexpr std::string_view kOffEverywhere = "!/*";

// Picks the entries (by extension name) that go.
using EnablementPick = std::function<bool(std::string_view name)>;

// The file's text with the extension `name` off everywhere (an entry of that name replaced)
// and every other entry as it was. `text` none: there is no file yet; a text of white space
// only has no entries either. An error when the text is not what Gemini CLI reads.
Expected<std::string> enablement_with_off(const std::optional<std::string>& text, std::string_view name);

// The file's text without the entries `drop` picks; none when there are none of them or the
// text is not what Gemini CLI reads (it is then left as it stands).
std::optional<std::string> enablement_without(std::string_view text, const EnablementPick& drop);

// The same on the file in `extensions_dir`, written atomically. keep_extension_off creates
// the folder and the file as needed; its error names the file's fault.
Status keep_extension_off(const std::filesystem::path& extensions_dir, std::string_view name);
// Nothing happens without a file, or when nothing goes.
Status drop_enablement_entries(const std::filesystem::path& extensions_dir, const EnablementPick& drop);

}  // namespace tasven::mcp
