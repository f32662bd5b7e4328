/*
 * Keeps one small JSON file per piece, naming the process that made it, and tells from that file
 * whether the maker still runs. Writing goes from the process stamp through owner_record_text to
 * an atomic write; piece_owner goes the other way, through parse_owner_record, and compares the
 * stamp it gets. Nothing is cached here, so a question is answered from the folder as it stands.
 */
#include "mcp_server/pane_owners.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "util/file_text.h"
#include "util/strict_json.h"

namespace tasven::mcp {

namespace {

constexpr std::string_view kRecordsFolder = "pane-owners";

}  // namespace

Expected<fs::path> pane_folder_records() {
  auto base = platform::runtime_dir();
  if (!base) return fail(base.error());
  return *base / kRecordsFolder;
}

std::optional<fs::path> gemini_extension_records() {
  auto program = platform::program_dir();
  if (!program) return std::nullopt;
  return *program / kRecordsFolder;
}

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
  // The types are settled before the get calls, which would throw on a string. A negative
  // start_ticks is refused here, as it does not parse as unsigned.
  if (pid == doc->end() || !pid->is_number_integer() || start == doc->end() || !start->is_number_unsigned() ||
      boot == doc->end() || !boot->is_string())
    return std::nullopt;
  platform::ProcessStamp maker{pid->get<int64_t>(), start->get<uint64_t>(), boot->get<std::string>()};
  // Also catches a pid beyond int64_t: 18446744073709551615 passes the integer check, converts to
  // -1 and is refused.
  if (maker.pid < 1) return std::nullopt;
  return maker;
}

Status record_own_piece(const fs::path& records, const std::string& piece) {
  std::error_code ec;
  fs::create_directories(records, ec);
  if (ec) return fail(records.string() + ": " + ec.message());
  if (auto written = platform::write_file_atomic(records / piece, owner_record_text(platform::own_process_stamp()));
      !written)
    return fail((records / piece).string() + ": " + written.error());
  return Status::success();
}

void forget_piece(const fs::path& records, const std::string& piece) {
  std::error_code ec;
  fs::remove(records / piece, ec);
}

std::vector<std::string> recorded_pieces(const fs::path& records) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(records, ec);
  // A missing folder sets ec and gives an empty list; an error midway ends the walk with the names
  // found so far.
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Skips the temporary siblings of a record being written.
    if (name.find(".tmp-") == std::string::npos) names.push_back(std::move(name));
  }
  return names;
}

PieceOwner piece_owner(const fs::path& records, const std::string& piece) {
  util::FileText file = util::read_file_text(records / piece);
  if (!file.text) return PieceOwner::Unknown;
  auto maker = parse_owner_record(*file.text);
  if (!maker) return PieceOwner::Unknown;
  // Asked first, since this process runs too and would otherwise come out as OtherRunning.
  if (*maker == platform::own_process_stamp()) return PieceOwner::ThisProcess;
  return platform::stamped_process_runs(*maker) ? PieceOwner::OtherRunning : PieceOwner::Ended;
}

}  // namespace tasven::mcp
