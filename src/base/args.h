#pragma once
// Decoding of a command's JSON arguments. Every failure throws ArgError with the text the
// page receives; the body does not run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/command.h"
#include "base/tool_config.h"
#include "util/describe_json.h"

namespace tasven::base {

class Args {
 public:
  explicit Args(const CommandCall& call) : call_(call) {}

  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  uint16_t u16(std::string_view key) const;
  std::vector<uint8_t> bytes(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  ToolConfigEntry tool_config(std::string_view key) const;

 private:
  // The value under `key`, or null when absent. Throws for a raw-bytes payload.
  const json* find(std::string_view key) const;
  [[noreturn]] void missing(std::string_view key) const;
  [[noreturn]] void wrong(std::string_view key, const std::string& what) const;

  const CommandCall& call_;
};

using util::describe_json_value;

}  // namespace tasven::base
