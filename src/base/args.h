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

// "invalid type: string \"x\", expected u16" and similar descriptions of a mismatch.
std::string describe_json_value(const json& v);

}  // namespace tasven::base
