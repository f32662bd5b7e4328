#pragma once
// Whether a key that may stop an agent's turn (terminal/interruption) did, as the screen it was
// pressed over tells: the input box as the agent drew it, not the keys that came before (after
// Up and Down the keys cannot tell what the box holds; a completion menu the user opened is
// drawn, not typed).
#include <optional>
#include <string>

#include "mcp_server/agent_screen.h"
#include "terminal/interruption.h"
#include "util/screen_text.h"

namespace tasven::mcp {

enum class KeyStops {
  Yes,
  No,      // the key did something else: closed a completion menu, cleared the box's text
  Untold,  // the screen does not tell: the agent's own stop line may
};

// What `key`, pressed over `before` (the screen of `tool`'s agent at work just before it), did:
// Esc stops the turn unless a completion menu was open (an `@` mention or a `/` command being
// typed in the box), which it only closes; Ctrl+C stops Claude Code's and Gemini CLI's turn
// when the box was empty and only clears it when it held text; Codex may ask at Ctrl+C first,
// and a question or another screen in the box's place takes either key for itself: untold.
// With Claude Code's vim mode on (`settings`), Esc in its insert mode only goes to normal mode.
KeyStops stop_key_stops(const std::optional<std::string>& tool, terminal::StopKey key,
                        const util::ScreenText::View& before, const BoxSettings& settings = {});

}  // namespace tasven::mcp
