#pragma once
// The text that tells the agent of a multi-agent pane who it is, which MCP tools reach its
// peers and how it reports a finished task. Claude gets it on the command line, Codex and
// Gemini CLI as a file in the pane folder.
#include <string>
#include <string_view>

namespace tasven::mcp {

// The context text for the pane with this session id: its short id ("pane-2" for
// "T::pane-2"; the whole id when it has no "::pane-") in every place the text names it.
std::string build_pane_context(std::string_view session_id);

}  // namespace tasven::mcp
