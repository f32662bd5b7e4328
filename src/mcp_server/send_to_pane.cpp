/*
 * Plays a pane's output since a mark and turns the lines it yields into text.
 */
#include "mcp_server/send_to_pane.h"

#include "mcp_server/send_to_pane/pane_steps.h"

namespace tasven::mcp {

Expected<std::string> pane_read_output(const terminal::SessionMapHandle& map, const std::string& id,
                                       const OutputMark& mark, ScreenReader& reader, std::string_view text) {
  auto lines = sending::lines_since_text(map, id, mark, text, reader);
  // A missing session, a poisoned buffer or a failed screen reading must not pass for empty
  // output.
  if (!lines) return fail(lines.error());
  return pane_text(std::move(*lines), sending::kOutputLines);
}

}  // namespace tasven::mcp
