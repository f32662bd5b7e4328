#include "mcp_server/gemini_enablement.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "util/file_text.h"
#include "util/strict_json.h"

namespace tasven::mcp {

namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// Another writer that came first costs one more round; this many in a row only a program
// rewriting the file without pause could cause.
constexpr int kAttempts = 100;

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The entries as Gemini CLI reads them, in the file's order: an object whose every member is
// an object with an "overrides" list of texts (other members are allowed, and kept).
Expected<ojson> read_entries(std::string_view text) {
  if (blank(text)) return ojson::object();
  auto doc = util::parse_ordered_json_strict(text);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail("it is not a JSON object");
  for (const auto& [name, entry] : doc->get_ref<const ojson::object_t&>()) {
    auto overrides = entry.is_object() ? entry.find("overrides") : entry.end();
    bool fits = entry.is_object() && overrides != entry.end() && overrides->is_array();
    if (fits)
      for (const auto& rule : *overrides) fits = fits && rule.is_string();
    if (!fits) return fail("the entry \"" + name + "\" is not {\"overrides\": [texts]}");
  }
  return *std::move(doc);
}

// Whatever a change of the file gives: its new text, or none when nothing is to be written.
using Change = std::function<Expected<std::optional<std::string>>(const std::optional<std::string>& text)>;

// Applies `change` to the file as it is at the moment it is replaced (see the header). A
// file that the program made and that is left without an entry is removed, not written.
Status change_file(const fs::path& extensions_dir, const Change& change, const fs::path& made_mark, bool create) {
  const fs::path path = extensions_dir / kEnablementFile;
  auto failed = [&path](const std::string& why) -> Status { return fail(path.string() + ": " + why); };
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto seen = platform::read_file_snapshot(path, kEnablementMaxBytes);
    if (!seen) return failed(seen.error());
    if (!seen->exists && !create) return Status::success();
    auto next = change(seen->exists ? std::optional<std::string>(seen->text) : std::nullopt);
    if (!next) return failed(next.error());
    if (!*next) return Status::success();
    // What is written must be read again, to take the pane's entry out.
    if ((*next)->size() > kEnablementMaxBytes)
      return failed("it would grow past " + std::to_string(kEnablementMaxBytes >> 20) + " MiB; it is left as it is");

    std::error_code ec;
    Expected<platform::Replaced> done = platform::Replaced::FileChanged;
    if (seen->exists && **next == "{}" && fs::exists(made_mark, ec) && !fs::is_symlink(fs::symlink_status(path, ec))) {
      done = platform::remove_file_if_unchanged(path, *seen);
      if (done && *done == platform::Replaced::Yes) fs::remove(made_mark, ec);
    } else {
      if (!seen->exists) {
        fs::create_directories(extensions_dir, ec);
        // Marked first: a program ended before the mark would leave a file that no one removes.
        fs::create_directories(made_mark.parent_path(), ec);
        platform::write_file_atomic(made_mark, path.string());
      }
      done = platform::replace_file_if_unchanged(path, **next, *seen);
    }
    if (!done) return failed(done.error());
    if (*done == platform::Replaced::Yes) return Status::success();
  }
  return failed("another program changed it each of " + std::to_string(kAttempts) +
                " times it was about to be written; it is left as it is");
}

}  // namespace

Expected<std::optional<std::string>> enablement_with_off(const std::optional<std::string>& text,
                                                         std::string_view name) {
  auto entries = read_entries(text ? std::string_view(*text) : std::string_view());
  if (!entries) return fail(entries.error());
  const ojson off = {{"overrides", ojson::array({std::string(kOffEverywhere)})}};
  if (auto it = entries->find(name); it != entries->end()) {
    if (*it == off) return std::optional<std::string>();
    *it = off;  // in its place
  } else {
    util::append_member(*entries, std::string(name), off);
  }
  return std::optional<std::string>(util::pretty_json(*entries));
}

Expected<std::optional<std::string>> enablement_without(std::string_view text, const EnablementPick& drop) {
  auto entries = read_entries(text);
  if (!entries) return fail(entries.error());
  ojson rest = ojson::object();
  for (auto& [name, entry] : entries->get_ref<ojson::object_t&>())
    if (!drop(name)) util::append_member(rest, name, std::move(entry));
  if (rest.size() == entries->size()) return std::optional<std::string>();
  return std::optional<std::string>(util::pretty_json(rest));
}

Status keep_extension_off(const fs::path& extensions_dir, std::string_view name, const fs::path& made_mark) {
  return change_file(
      extensions_dir, [name](const std::optional<std::string>& text) { return enablement_with_off(text, name); },
      made_mark, /*create=*/true);
}

Status drop_enablement_entries(const fs::path& extensions_dir, const EnablementPick& drop,
                               const fs::path& made_mark) {
  return change_file(
      extensions_dir, [&drop](const std::optional<std::string>& text) { return enablement_without(*text, drop); },
      made_mark, /*create=*/false);
}

}  // namespace tasven::mcp
