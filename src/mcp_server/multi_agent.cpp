#include "mcp_server/multi_agent.h"

#include <filesystem>
#include <vector>

#include "mcp_server/gemini_enablement.h"
#include "mcp_server/pane_wiring.h"

namespace tasven::mcp {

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

void cleanup_pane_artifacts() {
  // Runs before any pane of this run exists, so everything found belongs to an earlier run.
  if (auto panes = panes_dir()) {
    std::error_code ec;
    fs::remove_all(*panes, ec);
  }
  auto extensions = gemini_extensions_dir();
  if (!extensions) return;
  std::error_code ec;
  fs::directory_iterator it(*extensions, ec);
  if (ec) return;  // no folder: nothing was linked, and no rule of ours is needed
  // Collected first: removing entries while the folder is being read may skip others.
  std::vector<fs::path> ours;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().filename().string().rfind(kExtensionPrefix, 0) == 0) ours.push_back(it->path());
  }
  for (const fs::path& p : ours) {
    std::error_code remove_ec;
    fs::remove_all(p, remove_ec);
  }
  // The rules that kept them off go with them; one whose link is still there stays.
  drop_enablement_entries(*extensions, [&extensions](std::string_view name) {
    std::error_code exists_ec;
    return name.starts_with(kExtensionPrefix) && !fs::exists(*extensions / name, exists_ec) && !exists_ec;
  });
}

}  // namespace tasven::mcp
