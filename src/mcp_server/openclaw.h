#pragma once
// Registers the global (Hyper-Agent) MCP endpoint in OpenClaw's own configuration file, so
// that OpenClaw finds the program's server after its next restart.
#include <filesystem>
#include <optional>
#include <string>

namespace tasven::mcp {

// $OPENCLAW_CONFIG_PATH when set (not empty, valid UTF-8), else ~/.openclaw/openclaw.json;
// none without either.
std::optional<std::filesystem::path> openclaw_config_path();

enum class OpenClawOutcome {
  NoPath,   // no variable and no home folder
  Current,  // the entry is already there: nothing written
  Refused,  // unreadable, not JSON, or not the expected shape: left alone
  Failed,   // the folder, the temporary file or the rename failed: left alone
  Written,
};

// Sets commands.mcp = true and mcp.servers["tasven-cli"] = {transport: streamable-http,
// url}, keeping everything else in the file (keys come out sorted). The file is replaced
// atomically, keeping its mode and symbolic links.
OpenClawOutcome register_openclaw_mcp_at(const std::filesystem::path& config, const std::string& url);

// The same for the configured path; the outcome is nobody's concern.
void register_openclaw_mcp(const std::string& url);

}  // namespace tasven::mcp
