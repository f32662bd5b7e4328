#pragma once
// `tasven-cli mcp-status`: prints which MCP servers the last running instance recorded in
// its manifest, whether that instance still runs and how old each entry is. Reads one
// file, writes nothing, opens no window.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_server/http/http_transport.h"
#include "util/expected.h"

namespace tasven::server {

// The manifest as this report reads it. These records are deliberately separate from the
// ones the manifest writer uses, so that the report keeps working on files written by
// other versions as long as the fields it shows are there.
struct EndpointRead {
  std::string url;
  uint16_t port = 0;
  uint64_t started_at = 0;  // seconds since the Unix epoch
};

struct PaneEntryRead {
  std::string pane_id;
  std::string url;
  uint16_t port = 0;
  uint64_t started_at = 0;
};

struct ManifestRead {
  uint32_t pid = 0;
  uint64_t written_at = 0;
  std::optional<EndpointRead> anonymous;  // absent and null both mean "none"
  std::vector<PaneEntryRead> panes;
};

// The manifest the MCP servers write (`.tasven-cli/mcp-state.json`).
using mcp::mcp_state_path;

// 45 -> "45s", 65 -> "1m5s", 3725 -> "1h2m".
std::string format_age(uint64_t seconds);

// Strict reading: exactly one JSON object and nothing but white space after it; required
// fields present with the right type and range; unknown keys ignored; a key repeated in
// any object is an error. The error text is the JSON reader's message (with line and
// column) or a description of the schema mismatch.
Expected<ManifestRead> parse_mcp_manifest(std::string_view text);

using ProcessProbe = bool (*)(int64_t pid);

// The whole report for the manifest at `manifest`. `now` is the current time in seconds
// since the epoch, or none when the clock is before the epoch. Returns the exit status.
int write_mcp_status_report(const std::filesystem::path& manifest, std::optional<uint64_t> now,
                            ProcessProbe alive, std::ostream& out, std::ostream& err);

// The report for the real manifest, clock and process table.
int run_mcp_status_report(std::ostream& out, std::ostream& err);

}  // namespace tasven::server
