#include "mcp_server/multi_agent.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "mcp_server/gemini_enablement.h"
#include "mcp_server/pane_owners.h"
#include "mcp_server/pane_wiring.h"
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

namespace {

// The entries of `dir` that `pick` takes, collected first: removing entries while the
// folder is being read may skip others.
std::vector<std::string> entries_of(const fs::path& dir, const std::function<bool(const std::string&)>& pick) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (pick(name)) names.push_back(std::move(name));
  }
  return names;
}

// Nothing at the path, not even a dangling link.
bool gone(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::not_found;
}

}  // namespace

void cleanup_pane_artifacts() { cleanup_pane_artifacts(platform::another_process_runs_this_program); }

void cleanup_pane_artifacts(const std::function<bool()>& another_instance_may_run) {
  // A piece goes when its maker has ended. One without a record was made by a version that
  // kept none; it goes only while no other instance runs that could still be using it.
  std::optional<bool> others;
  auto may_go = [&](PieceOwner owner) {
    if (owner == PieceOwner::Ended) return true;
    if (owner != PieceOwner::Unknown) return false;
    if (!others) others = another_instance_may_run();
    return !*others;
  };
  // Each record goes after its piece; one whose piece is gone goes once its maker has ended.
  auto forget_gone = [&may_go](const fs::path& records, const fs::path& pieces) {
    for (const std::string& piece : recorded_pieces(records))
      if (gone(pieces / piece) && may_go(piece_owner(records, piece))) forget_piece(records, piece);
  };

  auto panes = panes_dir();
  auto pane_records = pane_folder_records();
  if (panes && pane_records) {
    for (const std::string& piece : entries_of(*panes, [](const std::string&) { return true; })) {
      if (!may_go(piece_owner(*pane_records, piece))) continue;
      std::error_code ec;
      fs::remove_all(*panes / piece, ec);
    }
    forget_gone(*pane_records, *panes);
  }

  auto extensions = gemini_extensions_dir();
  auto extension_records = gemini_extension_records();
  if (!extensions || !extension_records) return;
  auto ours = [](const std::string& name) { return name.starts_with(kExtensionPrefix); };
  for (const std::string& name : entries_of(*extensions, ours)) {
    if (!may_go(piece_owner(*extension_records, name))) continue;
    std::error_code ec;
    fs::remove_all(*extensions / name, ec);
  }
  // The rules that kept them off go with them; one whose link is still there stays.
  auto dropped = drop_enablement_entries(
      *extensions,
      [&](std::string_view name) {
        const std::string n(name);
        return ours(n) && gone(*extensions / n) && may_go(piece_owner(*extension_records, n));
      },
      *gemini_enablement_made_mark());
  if (!dropped) {
    platform::log_line("[mcp] ", "cannot remove the entries of earlier panes' extensions: " + dropped.error());
    return;  // their records stay with them
  }
  forget_gone(*extension_records, *extensions);
}

void start_pane_cleanup(base::AppState& state) {
  auto cleanup = [&state] {
    std::lock_guard held(state.pane_file_users.mutex);
    cleanup_pane_artifacts();
    platform::startup_mark("pane artifacts cleaned");
  };
  if (state.blocking)
    asio::post(*state.blocking, std::move(cleanup));
  else
    cleanup();
}

}  // namespace tasven::mcp
