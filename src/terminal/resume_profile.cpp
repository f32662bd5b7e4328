/*
 * Answers look-ups by exact tool name from two separate constant tables, so a tool may be in one
 * only: codex has ready markers but no resume profile, hermes the reverse. The tables are function
 * statics, so returned pointers and references stay valid between calls.
 */
#include "terminal/resume_profile.h"

namespace tasven::terminal {

namespace {

// Finds the id inside longer output; group 1 holds the id without its label.
constexpr const char* kUuidCapture =
    R"(Session ID:\s+([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}))";
constexpr const char* kUuidToken = R"(^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$)";

// Rows are filled by position in ResumeProfile's field order, so a field added there shifts the
// values here. For hermes, 12345678_123456_abc123 is a well-formed token.
const std::vector<ResumeProfile>& table() {
  static const std::vector<ResumeProfile> rows = {
      {"claude", {"--resume"}, {}, {"\u276F", "> "}, "claude", kUuidCapture, kUuidToken},
      {"gemini", {"--resume"}, {}, {"\u2726"}, "gemini", kUuidCapture, kUuidToken},
      {"hermes", {"--resume"}, {}, {"\u276F"}, "hermes", R"((\d{8}_\d{6}_[0-9a-f]{6}))",
       R"(^\d{8}_\d{6}_[0-9a-f]{6}$)"},
  };
  return rows;
}

}  // namespace

const ResumeProfile* find_resume_profile(const std::optional<std::string>& tool) {
  if (!tool) return nullptr;
  for (const auto& row : table())
    if (row.name == *tool) return &row;
  return nullptr;
}

const std::vector<std::string>& ready_markers(const std::optional<std::string>& tool) {
  static const std::vector<std::string> none;
  static const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
      // Its footer: the shortcut hint, or the permission mode that replaces it.
      {"claude", {"? for shortcuts", "bypass permissions on", "accept edits on", "plan mode on"}},
      // Its footer: the shortcut hint, or the context gauge that a narrow pane shows instead.
      {"codex", {"? for shortcuts", "% context left"}},
      {"gemini", {"Type your message"}},
  };
  if (!tool) return none;
  for (const auto& [name, markers] : rows)
    if (name == *tool) return markers;
  return none;
}

}  // namespace tasven::terminal
