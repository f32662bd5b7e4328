#pragma once
// Which instances of the program made each piece of a pane's wiring: the pane folder in the
// runtime folder, and the Gemini extension link with its entry in Gemini CLI's enablement
// file (pane_places.h says where each lies). Instances of one user share those folders, and
// two of them may wire the same pane id: none may remove what another still uses. The records
// tell a running maker from one that has ended, also when the maker's process id has since
// gone to another process.
//
// A record is a file of our own in the folder of records beside the pieces of its kind, one for
// each instance that made the piece, named "<piece>.<pid>-<start ticks>" after the piece and its
// maker and holding the maker's stamp. It is written before its piece and removed after it, so
// that another instance never finds a piece of a running instance without its record; one
// instance's record never takes the place of another's. Versions before these kept one record a
// piece, named after the piece alone; such a record is read as well, as its maker's.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "util/expected.h"

namespace tasven::mcp {

namespace fs = std::filesystem;

// A record's text, {"boot_id": "...", "pid": ..., "start_ticks": ...}, and the maker it
// names (none for a text of another shape).
std::string owner_record_text(const platform::ProcessStamp& maker);
std::optional<platform::ProcessStamp> parse_owner_record(std::string_view text);

// Records this process as a maker of `piece` (a plain file name without a ".") in
// `records`. A link at the record's name is replaced, never written through.
Status record_own_piece(const fs::path& records, const std::string& piece);

// The names of the pieces that have a record.
std::vector<std::string> recorded_pieces(const fs::path& records);

enum class PieceOwner {
  ThisProcess,
  OtherRunning,  // another process that still runs
  Ended,         // a process that has ended (its id may belong to another process now)
  Unknown,       // a record that cannot be read
};
// One record of a piece: its file name and the maker it names.
struct PieceRecord {
  std::string name;
  PieceOwner owner;
};
// The records of `piece`.
std::vector<PieceRecord> piece_records(const fs::path& records, const std::string& piece);
// Removes a record by its file name.
void forget_record(const fs::path& records, const std::string& name);

}  // namespace tasven::mcp
