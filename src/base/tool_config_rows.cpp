/*
 * Maps three command names to the tools.json store; the handlers keep no state between calls, so a
 * read that follows a successful save already answers with the new entry.
 */
#include "base/tool_config_rows.h"

#include "base/args.h"
#include "base/command_rows.h"
#include "base/tool_config_store.h"

namespace tasven::base {

std::vector<CommandRow> tool_config_rows() {
  return {
      TASVEN_SYNC_ROW("get_tool_config", { Args a(c); return Answer::ok(to_json_value(get_tool_entry(a.text("tool")))); }),
      TASVEN_SYNC_ROW("get_all_tool_configs", { return Answer::ok(tool_configs_to_json(load_tool_configs())); }),
      TASVEN_SYNC_ROW("set_tool_config", {
        Args a(c);
        std::string tool = a.text("tool");
        ToolConfigEntry entry = a.tool_config("entry");
        return answer(set_tool_config(tool, entry));
      }),
  };
}

}  // namespace tasven::base
