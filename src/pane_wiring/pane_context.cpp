/*
 * Fills a fixed instruction text for an agent with the id of the pane it runs in. The id is first
 * cut out of the session id, then the template is copied piece by piece with the id put in at each
 * slot. Nothing is kept between calls, so the same session id gives the same text.
 */
#include "pane_wiring/pane_context.h"

namespace tasven::mcp {

namespace {

// Every "{pane}" is replaced; the other braces are literal text for the agent.
constexpr std::string_view kTemplate = R"TEXT(# Tasven-CLI multi-agent context

You are running inside Tasven-CLI's multi-agent mode. Your pane is
`{pane}`. The `tasven-cli` MCP server has this baked in, so
`whoami()` and the `is_self: true` flag in `list_panes()` always
identify you correctly even when 4 panes run the same CLI.

## MCP tools (4) from the `tasven-cli` server

- **whoami()** → returns `{"pane_id": "{pane}"}`. Authoritative.
- **list_panes()** → array of pane rows. Each has `id` (`pane-N`),
  `cli`, `state`, and `is_self` for your row. Returns only the
  current tab's panes — cross-tab is filtered out. Use to discover
  which peers exist and whether they're idle / busy / empty / terminated.
- **send_to_pane(id, text, wait?)** → dispatch to a peer.
  Pass `id` as `"pane-N"` (e.g. `"pane-1"`). The server auto-prefixes
  `text` with `[From {pane}]` so receivers know who you are.
  `wait=true` (default) blocks until the target idles and returns
  their reply; `wait=false` returns immediately and you poll via
  `read_pane()` later. **Don't pass `timeout_sec`** — the 600s default
  covers 99% of cases and including it just lengthens the rendered call.
- **read_pane(id, last_n_lines?)** → read a peer's recent output
  (ANSI stripped). Same `id` convention.

## Sentinel DONE marker (completion receipt)

When you finish a task that a peer dispatched to you, emit on its own
line as your final output:

    [TASVEN-DONE:{pane}->paneM]

`paneM` is the dispatcher's pane id — read it off the `[From paneN]`
prefix that Tasven-CLI added to the incoming message. The marker
wakes the dispatcher's turn loop without polling.

## Rules

- Don't self-dispatch — `send_to_pane("{pane}", ...)` is rejected.
- Prefer MCP tools for dispatch (structured, give error responses).
  The DONE marker is ONLY a completion signal, not a way to send work.
- All MCP calls and DONE markers are visible to the human user in real
  time. They can interrupt or take over any time.
- Cross-pane prompts: write `text` arguments in English even if the
  user spoke Chinese — LLMs follow tool-use instructions more reliably
  in English. Translate replies back to the user's language.
)TEXT";

constexpr std::string_view kSlot = "{pane}";

// Everything from the "pane-" of the first "::pane-" on; the same rule the pane tools use
// for the id they report, so the text and whoami() agree.
std::string_view context_pane_id(std::string_view session_id) {
  // For "tab1::pane-2" the match is at 4, and skipping the two colons gives "pane-2". A session id
  // without the separator, an empty one included, is used whole. The result is a view into the
  // caller's string, not a copy.
  size_t at = session_id.find("::pane-");
  return at == std::string_view::npos ? session_id : session_id.substr(at + 2);
}

}  // namespace

std::string build_pane_context(std::string_view session_id) {
  std::string_view id = context_pane_id(session_id);
  std::string out;
  // The template holds five slots, so this covers the whole result and the appends need no
  // reallocation. Another number of slots would change only the memory reserved, not the text.
  out.reserve(kTemplate.size() + 5 * id.size());
  size_t from = 0;
  // The search runs over the template, never over the output, so an id that itself held the slot's
  // text would not be expanded again.
  for (size_t at; (at = kTemplate.find(kSlot, from)) != std::string_view::npos; from = at + kSlot.size()) {
    out.append(kTemplate.substr(from, at - from));
    out.append(id);
  }
  // The rest after the last slot, which the loop leaves uncopied.
  out.append(kTemplate.substr(from));
  return out;
}

}  // namespace tasven::mcp
