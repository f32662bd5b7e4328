/*
 * Keeps the ownership records as small JSON files, one for each piece and maker process. A
 * record's name alone tells which piece it is of, so listing pieces opens no record; judging an
 * owner reads the stamp inside. The state lives on disk and no lock is taken here.
 */
#include "pane_wiring/pane_owners.h"

#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "pane_wiring/pane_places.h"
#include "platform/atomic_file.h"
#include "util/file_text.h"
#include "util/strict_json.h"

namespace tasven::mcp {

namespace {

// Between a piece's name and its maker's in a record's name; no piece name holds it.
constexpr char kMakerMark = '.';

// The piece a record's file name is of; none for a temporary file of a record being written.
std::optional<std::string> piece_of(const std::string& name) {
  if (platform::is_any_temp_sibling_name(name)) return std::nullopt;
  // "pane-2.4711-98765" gives "pane-2". Without a mark, find returns npos and substr keeps the
  // whole name, which is how a record named after the piece alone is matched.
  return name.substr(0, name.find(kMakerMark));
}

std::string own_record_name(const std::string& piece) {
  const platform::ProcessStamp me = platform::own_process_stamp();
  return piece + kMakerMark + std::to_string(me.pid) + "-" + std::to_string(me.start_ticks);
}

// The own stamp is compared before the check for a running process, which would otherwise report
// this process as OtherRunning.
PieceOwner owner_of(const fs::path& record) {
  util::FileText file = util::read_file_text(record);
  if (!file.text) return PieceOwner::Unknown;
  auto maker = parse_owner_record(*file.text);
  if (!maker) return PieceOwner::Unknown;
  if (*maker == platform::own_process_stamp()) return PieceOwner::ThisProcess;
  return platform::stamped_process_runs(*maker) ? PieceOwner::OtherRunning : PieceOwner::Ended;
}

}  // namespace

std::string owner_record_text(const platform::ProcessStamp& maker) {
  nlohmann::json doc = {{"boot_id", maker.boot_id}, {"pid", maker.pid}, {"start_ticks", maker.start_ticks}};
  return util::pretty_json(doc);
}

std::optional<platform::ProcessStamp> parse_owner_record(std::string_view text) {
  auto doc = util::parse_json_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto pid = doc->find("pid");
  auto start = doc->find("start_ticks");
  auto boot = doc->find("boot_id");
  // The start ticks must be unsigned: a negative number would turn into a huge one in
  // get<uint64_t>.
  if (pid == doc->end() || !pid->is_number_integer() || start == doc->end() || !start->is_number_unsigned() ||
      boot == doc->end() || !boot->is_string())
    return std::nullopt;
  platform::ProcessStamp maker{pid->get<int64_t>(), start->get<uint64_t>(), boot->get<std::string>()};
  // Zero and negative numbers name no single process, so owner_of reports such a record as
  // Unknown.
  if (maker.pid < 1) return std::nullopt;
  return maker;
}

// The write goes through the opened folder, not its path. Recording the same piece again replaces
// this process's own record, since the name comes out the same.
Status record_own_piece(const fs::path& records, const std::string& piece) {
  auto folder = platform::open_own_folder(records);
  if (!folder) return fail(folder.error());
  const std::string name = own_record_name(piece);
  if (auto written = platform::write_file_atomic_at(folder->get(), name,
                                                    owner_record_text(platform::own_process_stamp()),
                                                    platform::TargetLink::Replace);
      !written)
    return fail((records / name).string() + ": " + written.error());
  return Status::success();
}

std::vector<std::string> recorded_pieces(const fs::path& records) {
  std::set<std::string> pieces;
  // The set merges the records that several makers left for one piece.
  for (const std::string& name : entries_of(records, [](const std::string&) { return true; }))
    if (auto piece = piece_of(name)) pieces.insert(std::move(*piece));
  return {pieces.begin(), pieces.end()};
}

std::vector<PieceRecord> piece_records(const fs::path& records, const std::string& piece) {
  // A temporary file yields nullopt, which equals no piece name.
  auto of_piece = [&piece](const std::string& name) { return piece_of(name) == piece; };
  std::vector<PieceRecord> found;
  for (std::string& name : entries_of(records, of_piece)) {
    // The owner is read first, because the next line moves the name away.
    PieceOwner owner = owner_of(records / name);
    found.push_back({std::move(name), owner});
  }
  return found;
}

void forget_record(const fs::path& records, const std::string& name) {
  std::error_code ec;
  // An error is dropped; a record left behind still shows up in piece_records.
  fs::remove(records / name, ec);
}

}  // namespace tasven::mcp
