#include "pane_wiring/multi_agent.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "pane_wiring/gemini_enablement.h"
#include "pane_wiring/pane_owners.h"
#include "pane_wiring/pane_places.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/startup_trace.h"

namespace tasven::mcp {

namespace asio = boost::asio;
namespace fs = std::filesystem;

nlohmann::ordered_json multi_agent_mode_report() {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["ok"] = true;
  j["warnings"] = nlohmann::ordered_json::array();
  return j;
}

Expected<nlohmann::ordered_json> enable_multi_agent_mode(const std::string& workspace) {
  std::error_code ec;
  if (workspace.empty() || !fs::is_directory(fs::path(workspace), ec))
    return fail("workspace is not a directory: " + workspace);
  return multi_agent_mode_report();
}

void cleanup_pane_artifacts() { cleanup_pane_artifacts(platform::another_process_runs_this_program); }

void cleanup_pane_artifacts(const std::function<bool()>& another_instance_may_run) {
  // A piece goes when every maker it has a record of has ended. One without a readable record
  // was made by a version that kept none; it goes only while no other instance runs that could
  // still be using it.
  std::optional<bool> others;
  auto may_go = [&](const std::vector<PieceRecord>& records) {
    bool unknown = records.empty();
    for (const PieceRecord& r : records) {
      if (r.owner == PieceOwner::ThisProcess || r.owner == PieceOwner::OtherRunning) return false;
      unknown = unknown || r.owner == PieceOwner::Unknown;
    }
    if (!unknown) return true;
    if (!others) others = another_instance_may_run();
    return !*others;
  };
  // Each record goes after its piece; the records of a piece that is gone go once its makers
  // have ended.
  auto forget_gone = [&may_go](const fs::path& records, const fs::path& pieces) {
    for (const std::string& piece : recorded_pieces(records)) {
      if (!gone(pieces / piece)) continue;
      std::vector<PieceRecord> of_piece = piece_records(records, piece);
      if (may_go(of_piece))
        for (const PieceRecord& r : of_piece) forget_record(records, r.name);
    }
  };

  auto panes = panes_dir();
  auto pane_records = pane_folder_records();
  if (panes && pane_records) {
    for (const std::string& piece : entries_of(*panes, [](const std::string&) { return true; })) {
      if (!may_go(piece_records(*pane_records, piece))) continue;
      std::error_code ec;
      fs::remove_all(*panes / piece, ec);
    }
    forget_gone(*pane_records, *panes);
  }

  auto gemini = gemini_places();
  if (!gemini) return;
  auto ours = [](const std::string& name) { return name.starts_with(kExtensionPrefix); };
  for (const std::string& name : entries_of(gemini->extensions, ours)) {
    if (!may_go(piece_records(gemini->records, name))) continue;
    std::error_code ec;
    fs::remove_all(gemini->extensions / name, ec);
  }
  // The rules that kept them off go with them; one whose link is still there stays.
  auto dropped = drop_enablement_entries(
      gemini->extensions,
      [&](std::string_view name) {
        const std::string n(name);
        return ours(n) && gone(gemini->extensions / n) && may_go(piece_records(gemini->records, n));
      },
      gemini->made_mark);
  if (!dropped) {
    platform::log_line("[mcp] ", "cannot remove the entries of earlier panes' extensions: " + dropped.error());
    return;  // their records stay with them
  }
  forget_gone(gemini->records, gemini->extensions);
}

void start_pane_cleanup(base::AppState& state) {
  auto cleanup = [&state] {
    std::lock_guard held(state.pane_wiring_uses.mutex);
    cleanup_pane_artifacts();
    platform::startup_mark("pane artifacts cleaned");
  };
  if (state.blocking)
    asio::post(*state.blocking, std::move(cleanup));
  else
    cleanup();
}

}  // namespace tasven::mcp
