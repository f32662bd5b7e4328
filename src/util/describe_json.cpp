#include "util/describe_json.h"

#include <cstdint>

namespace tasven::util {

std::string describe_json_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // A string built in the program (not parsed from the page) may hold invalid UTF-8;
    // dump() would throw on it and turn an argument error into an internal error.
    case nlohmann::json::value_t::string: return "string " + v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace tasven::util
