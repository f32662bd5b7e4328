#include "pane_wiring/gemini_enablement.h"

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

// The entries a change of the file leaves, or none when nothing is to be written.
using Change = std::function<Expected<std::optional<ojson>>(const std::optional<std::string>& text)>;

// What to do without a file.
enum class IfMissing { Create, Nothing };

// The entries with `name` off everywhere; none when its entry already says exactly that.
Expected<std::optional<ojson>> entries_with_off(const std::optional<std::string>& text, std::string_view name) {
  auto entries = read_entries(text ? std::string_view(*text) : std::string_view());
  if (!entries) return fail(entries.error());
  const ojson off = {{"overrides", ojson::array({std::string(kOffEverywhere)})}};
  if (auto it = entries->find(name); it != entries->end()) {
    if (*it == off) return std::optional<ojson>();
    *it = off;  // in its place
  } else {
    util::append_member(*entries, std::string(name), off);
  }
  return std::optional<ojson>(*std::move(entries));
}

// The entries without those `drop` picks; none when there are none of them.
Expected<std::optional<ojson>> entries_without(std::string_view text, const EnablementPick& drop) {
  auto entries = read_entries(text);
  if (!entries) return fail(entries.error());
  ojson rest = ojson::object();
  for (auto& [name, entry] : entries->get_ref<ojson::object_t&>())
    if (!drop(name)) util::append_member(rest, name, std::move(entry));
  if (rest.size() == entries->size()) return std::optional<ojson>();
  return std::optional<ojson>(std::move(rest));
}

Expected<std::optional<std::string>> as_text(Expected<std::optional<ojson>> entries) {
  if (!entries) return fail(entries.error());
  if (!*entries) return std::optional<std::string>();
  return std::optional<std::string>(util::pretty_json(**entries));
}

// Whether the program made the file: its mark is there (a file of ours, not a link).
bool marked_as_made(const fs::path& made_mark) {
  std::error_code ec;
  return fs::symlink_status(made_mark, ec).type() == fs::file_type::regular;
}

// Applies `change` to the file as it is at the moment it is replaced (see the header). A
// file that the program made and that is left without an entry is removed, not written.
Status change_file(const fs::path& extensions_dir, const Change& change, const fs::path& made_mark,
                   IfMissing if_missing) {
  const fs::path path = extensions_dir / kEnablementFile;
  auto failed = [&path](const std::string& why) -> Status { return fail(path.string() + ": " + why); };
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto seen = platform::read_file_snapshot(path, kEnablementMaxBytes);
    if (!seen) return failed(seen.error() + "; it is left as it is");
    if (!seen->exists && if_missing == IfMissing::Nothing) return Status::success();
    auto next = change(seen->exists ? std::optional<std::string>(seen->text) : std::nullopt);
    if (!next) return failed(next.error());
    if (!*next) return Status::success();
    const std::string text = util::pretty_json(**next);
    // What is written must be read again, to take the pane's entry out.
    if (text.size() > kEnablementMaxBytes)
      return failed("it would grow past " + std::to_string(kEnablementMaxBytes >> 20) + " MiB; it is left as it is");

    Expected<platform::Replaced> done = platform::Replaced::FileChanged;
    if (seen->exists && (*next)->empty() && marked_as_made(made_mark)) {
      done = platform::remove_file_if_unchanged(path, *seen);
      std::error_code ec;
      if (done && *done == platform::Replaced::Yes) fs::remove(made_mark, ec);
    } else {
      if (!seen->exists) {
        std::error_code ec;
        fs::create_directories(extensions_dir, ec);
        // Marked first: a program ended before the mark would leave a file that no one removes.
        fs::create_directories(made_mark.parent_path(), ec);
        if (auto marked = platform::write_file_atomic(made_mark, path.string(), {}, platform::TempOnFailure::Remove,
                                                      platform::TargetLink::Replace);
            !marked)
          return failed("it cannot be marked as made by the program (" + made_mark.string() + ": " + marked.error() +
                        "); it is not made");
      }
      done = platform::replace_file_if_unchanged(path, text, *seen);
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
  return as_text(entries_with_off(text, name));
}

Expected<std::optional<std::string>> enablement_without(std::string_view text, const EnablementPick& drop) {
  return as_text(entries_without(text, drop));
}

Status keep_extension_off(const fs::path& extensions_dir, std::string_view name, const fs::path& made_mark) {
  return change_file(
      extensions_dir, [name](const std::optional<std::string>& text) { return entries_with_off(text, name); },
      made_mark, IfMissing::Create);
}

Status drop_enablement_entries(const fs::path& extensions_dir, const EnablementPick& drop,
                               const fs::path& made_mark) {
  return change_file(
      extensions_dir, [&drop](const std::optional<std::string>& text) { return entries_without(*text, drop); },
      made_mark, IfMissing::Nothing);
}

}  // namespace tasven::mcp
