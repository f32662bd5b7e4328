// `tasven-cli mcp-status` reading mcp-state.json, which any earlier (or other) version of
// the program may have written. The report must come out whole for any file: exit status
// 0, and a manifest the strict reader accepts must give the report of its records.
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "server/mcp_status.h"
#include "support/check.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

const fs::path& manifest_file() {
  static const fs::path file = tasven::fuzz::scratch_folder() / "mcp-state.json";
  return file;
}

bool odd_pids_run(int64_t pid) { return pid % 2 != 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tasven::fuzz::shown;
  namespace s = tasven::server;
  const std::string_view text = tasven::fuzz::as_text(data, size);

  auto parsed = s::parse_mcp_manifest(text);

  tasven::fuzz::put_fresh_file(manifest_file(), text);
  for (std::optional<uint64_t> now : {std::optional<uint64_t>(1'700'000'000), std::optional<uint64_t>()}) {
    std::ostringstream out, err;
    int status = s::write_mcp_status_report(manifest_file(), now, odd_pids_run, out, err);
    const std::string report = out.str();
    if (parsed) {
      FUZZ_CHECK(status == 0 && err.str().empty() && report.find("PID            " + std::to_string(parsed->pid)) != std::string::npos,
                 "no report for an accepted manifest " + shown(text) + "\n" + shown(report));
    } else {
      // Not UTF-8: an error and status 1; otherwise the corrupt-manifest report.
      FUZZ_CHECK((status == 0 && report.find("ERROR: manifest is corrupt") != std::string::npos) ||
                     (status == 1 && !err.str().empty()),
                 "no error report for a refused manifest " + shown(text));
    }
  }
  return 0;
}
