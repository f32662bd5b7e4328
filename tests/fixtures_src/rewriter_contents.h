#pragma once
// The two contents that the rewriter alternates between, for the rewriter and the crash
// tests that check what it leaves. Large enough (hundreds of KiB) that a kill often lands
// while a file is being written, and of different sizes, so that a file cut short or mixed
// from both cannot pass for either.
#include <string>

#include "base/tool_config.h"

namespace tasven::test::rewriter {

inline std::string task_list(int which) {
  std::string out = "[";
  const int count = which == 0 ? 3000 : 4000;
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    out += R"({"id":")" + std::to_string(which) + "-" + std::to_string(i) +
           R"(","title":"task number )" + std::to_string(i) + R"( of list )" + std::to_string(which) +
           R"(","done":false})";
  }
  return out + "]";
}

inline base::ToolConfigEntry tool_entry(int which) {
  base::ToolConfigEntry e;
  e.command = which == 0 ? "/usr/bin/codex" : "/opt/codex/bin/codex";
  for (int i = 0; i < (which == 0 ? 6000 : 8000); ++i) e.extra_args.push_back("--flag-" + std::to_string(i));
  return e;
}

inline std::string openclaw_url(int which) {
  return which == 0 ? "http://127.0.0.1:4000/mcp" : "http://127.0.0.1:45000/mcp";
}

}  // namespace tasven::test::rewriter
