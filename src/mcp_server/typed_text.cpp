#include "mcp_server/typed_text.h"

#include <algorithm>
#include <cstdio>

#include "util/utf8.h"

namespace tasven::mcp {

namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";
constexpr std::string_view kFullReset = "\x1b" "c";

bool is_line_break(char c) { return c == '\n' || c == '\r'; }
bool is_control(char c) { return (static_cast<unsigned char>(c) < 0x20) || c == 0x7F; }

// "U+0003 at character 12", for a character of the text.
std::string character_at(std::string_view text, size_t byte) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(static_cast<unsigned char>(text[byte])));
  return std::string(code) + " at character " + std::to_string(util::count_chars(text.substr(0, byte)) + 1);
}

// Where the last switch of bracketed paste (or a full reset) ends in `text`, and whether it
// turned paste on; nothing when `text` holds none.
std::optional<std::pair<size_t, bool>> last_switch(std::string_view text) {
  std::optional<std::pair<size_t, bool>> last;
  for (auto [marker, on] : {std::pair{kPasteOn, true}, std::pair{kPasteOff, false}, std::pair{kFullReset, false}}) {
    size_t at = text.rfind(marker);
    if (at == std::string_view::npos) continue;
    const size_t end = at + marker.size();
    if (!last || end > last->first) last = std::pair{end, on};
  }
  return last;
}

// Where in `text` the first key is that an agent's box acts on rather than takes as text.
std::optional<size_t> bound_key(std::string_view text) {
  if (text.starts_with('!')) return 0;
  if (size_t at = text.find('?'); at != std::string_view::npos) return at;
  return std::nullopt;
}

}  // namespace

bool box_needs_paste(std::string_view text) {
  return text.size() > kLongRequest || text.find_first_of("\r\n\t") != std::string_view::npos || bound_key(text);
}

Expected<TypedForm> typed_form(std::string_view text, bool submit, bool paste_on, std::string_view pane_id,
                               TypedInto into) {
  std::optional<size_t> needs_paste;
  bool breaks = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!is_control(c)) continue;
    if (is_line_break(c) || c == '\t') {
      breaks = true;
      // Typed before an Enter, a line break submits the line so far as a person's would.
      if (!submit && !needs_paste) needs_paste = i;
      continue;
    }
    return fail("the text holds the control character " + character_at(text, i) + ", which " + std::string(pane_id) +
                "'s terminal or program would take as a key, not as text; nothing was typed");
  }
  // Typed as keys, each line break or tab would act in the agent's box (an Enter sends the
  // request so far): a request with them goes as one paste, or not at all.
  if (into == TypedInto::Box && breaks && !paste_on)
    return fail("the text holds line breaks or tabs, which " + std::string(pane_id) +
                "'s agent would take as keys (an Enter would send the request in parts), and its program has turned "
                "bracketed paste off, in which it would take them as text; nothing was typed");
  // Typed as keys, a key the agent binds would switch its box's mode or open a help.
  if (into == TypedInto::Box && !paste_on && !breaks && bound_key(text))
    return fail("the text holds '" + std::string(1, text[*bound_key(text)]) + "' (" + character_at(text, *bound_key(text)) +
                "), which " + std::string(pane_id) +
                "'s agent would take as a key, not as text, and its program has turned bracketed paste off, in which "
                "it would take it as text; nothing was typed");
  const bool box_paste = into == TypedInto::Box && paste_on && box_needs_paste(text);
  if (!needs_paste && !box_paste) return TypedForm{.bytes = std::string(text), .pasted = false};
  if (!paste_on)
    return fail("with submit false, the " + std::string(text[*needs_paste] == '\t' ? "tab" : "line break") + " (" +
                character_at(text, *needs_paste) + ") would act as a key in " + std::string(pane_id) +
                ", whose program has not turned on bracketed paste, in which it would be taken as text; nothing was "
                "typed");
  // As a terminal pastes: each line break a carriage return.
  TypedForm form{std::string(kPasteStart), true};
  if (into == TypedInto::Box && text.starts_with('!')) form.bytes += ' ';
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    form.bytes += text[i] == '\n' ? '\r' : text[i];
  }
  form.bytes += kPasteEnd;
  return form;
}

std::optional<bool> bracketed_paste_switch(const std::deque<std::string>& entries) {
  // A switch may be cut across two entries: each entry is read with the start of the next,
  // newer one, which was read before it and held none.
  const size_t overlap = kPasteOn.size() - 1;
  std::string next_start;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (auto found = last_switch(*it + next_start)) return found->second;
    next_start = it->substr(0, std::min(overlap, it->size()));
  }
  return std::nullopt;
}

bool bracketed_paste_on(const std::deque<std::string>& entries) { return bracketed_paste_switch(entries).value_or(false); }

std::string take_back_keys(const std::optional<std::string>& tool, std::string_view written, bool pasted) {
  std::string keys;
  if (pasted && !written.ends_with(kPasteEnd)) keys += kPasteEnd;
  if (tool == "claude" || tool == "codex" || tool == "gemini") return keys + "\x03";
  const auto breaks = std::count_if(written.begin(), written.end(), is_line_break);
  keys.append(static_cast<size_t>(breaks) + 1, '\x15');
  return keys;
}

}  // namespace tasven::mcp
