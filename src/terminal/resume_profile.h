#pragma once
// The agent tools whose sessions the program understands: what they show when they wait for
// input, how their own session id shows in their output and how a saved session is reopened.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tasven::terminal {

struct ResumeProfile {
  std::string name;
  std::vector<std::string> resume_args;
  std::vector<std::string> extra_args;
  // Texts whose presence in the latest output, once the agent is silent, means that it waits
  // for input: Claude Code's and Hermes' prompt, the glyph Gemini CLI draws before its answer.
  std::vector<std::string> waiting_markers;
  std::optional<std::string> command;
  std::optional<std::string> token_capture_pattern;
  std::optional<std::string> token_pattern;
};

// The row whose name equals `tool` exactly, if any.
const ResumeProfile* find_resume_profile(const std::optional<std::string>& tool);

// What the agent `tool` draws once it can take a request: the hints under its input box, or
// the placeholder inside it (Gemini CLI draws its box, and loses what is typed, before it
// can take input). None for a program whose readiness nothing shows: it is ready at once.
const std::vector<std::string>& ready_markers(const std::optional<std::string>& tool);

}  // namespace tasven::terminal
