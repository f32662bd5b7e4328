#include "mcp_server/send_to_pane.h"

#include "mcp_server/send_to_pane/pane_steps.h"
#include "util/screen_text.h"

namespace tasven::mcp {

Expected<std::string> pane_read_output(const terminal::SessionMapHandle& map, const std::string& id,
                                       const OutputMark& mark, ScreenReader& reader, std::string_view text) {
  auto output = sending::output_since(map, id, mark);
  if (!output) return fail(output.error());
  // What the pane showed when the text was typed, against what it shows now: an agent
  // redraws its input box, spinner and status line in place, and only the lines that came
  // or changed since are its answer; an earlier exchange it redrew goes with the lines
  // before the submitted text.
  const auto shown = shown_lines_around(output->kept, output->since, reader);
  return pane_text(from_text(util::changed_lines(shown.before, shown.after), text), sending::kOutputLines);
}

}  // namespace tasven::mcp
