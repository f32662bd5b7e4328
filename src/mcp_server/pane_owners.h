#pragma once
// Which instance of the program made each piece of a pane's wiring: the pane folder in the
// runtime folder, and the Gemini extension link with its entry in Gemini CLI's enablement
// file. Instances of one user share those folders, and none may remove what another still
// uses; the records tell a running maker from one that has ended, also when the maker's
// process id has since gone to another process.
//
// A record is a file of our own named after its piece, in a folder of records beside the
// pieces of its kind: `pane-owners` in the runtime folder for the pane folders, and
// `pane-owners` in the program folder (~/.tasven-cli) for the extension links and their
// entries (an instance with another runtime folder still shares the home folder). It is
// written before its piece and removed after it, so that another instance never finds a
// piece of a running instance without its record.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "util/expected.h"

namespace tasven::mcp {

namespace fs = std::filesystem;

// The records of the pane folders; an error when the runtime folder cannot be had.
Expected<fs::path> pane_folder_records();
// The records of the Gemini extension links and their entries; none without a home folder.
std::optional<fs::path> gemini_extension_records();

// A record's text, {"boot_id": "...", "pid": ..., "start_ticks": ...}, and the maker it
// names (none for a text of another shape).
std::string owner_record_text(const platform::ProcessStamp& maker);
std::optional<platform::ProcessStamp> parse_owner_record(std::string_view text);

// Records this process as the maker of `piece` (a plain file name) in `records`.
Status record_own_piece(const fs::path& records, const std::string& piece);
// Removes the record of `piece`, once the piece is gone.
void forget_piece(const fs::path& records, const std::string& piece);
// The names of the pieces that have a record.
std::vector<std::string> recorded_pieces(const fs::path& records);

enum class PieceOwner {
  ThisProcess,
  OtherRunning,  // another process that still runs
  Ended,         // a process that has ended (its id may belong to another process now)
  Unknown,       // no record, or one that cannot be read
};
PieceOwner piece_owner(const fs::path& records, const std::string& piece);

}  // namespace tasven::mcp
