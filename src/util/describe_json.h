#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace tasven::util {

// How a mismatched value is named in an argument error: "string \"x\"", "integer `7`",
// "map", "sequence", "null" and so on ("invalid type: string \"x\", expected u16").
std::string describe_json_value(const nlohmann::json& v);

}  // namespace tasven::util
