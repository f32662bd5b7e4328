/*
 * Turns the JSON payload of one command call into typed C++ values, or throws an error text that
 * names the key and the command. Each public reader looks its key up with find(), checks the JSON
 * kind before converting, and leaves through missing() or wrong() on failure; neither returns, so
 * the code after them can rely on a present value of the right kind. Integer checks go through
 * check_unsigned(), which returns a description for the reader to throw with the key added.
 */
#include "base/args.h"

namespace tasven::base {

namespace {

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

// Whole numbers only: 3.0 is a floating-point value, not an integer.
bool as_integer(const json& v, int64_t& out, bool& too_big) {
  too_big = false;
  // The unsigned case has to come first: is_number_integer() is also true for unsigned values, and
  // reading one above INT64_MAX as int64_t would give a negative number.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) {
      // Still reported as an integer, so 2^63 is rejected as an invalid value and not as an
      // invalid type.
      too_big = true;
      out = INT64_MAX;
    } else {
      out = static_cast<int64_t>(u);
    }
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return true;
  }
  return false;
}

// Returns an error description, or empty when `v` is an integer in [0, max].
std::string check_unsigned(const json& v, int64_t max, std::string_view expected) {
  int64_t n = 0;
  bool too_big = false;
  if (!as_integer(v, n, too_big)) return invalid_type(v, expected);
  // With a max of 255, both 256 and -1 end here as "invalid value", while 3.0 was already turned
  // away above as "invalid type".
  if (too_big || n < 0 || n > max) {
    return "invalid value: " + describe_json_value(v) + ", expected " + std::string(expected);
  }
  return {};
}

// A binary value is a non-empty array of byte numbers: where strings are expected, its first
// element is the mismatch.
std::string first_byte_is_no_string(const json& binary) {
  return invalid_type(json(static_cast<uint64_t>(binary.get_binary().front())), "a string");
}

}  // namespace

// The pointer refers into the call's payload, so it holds only while the call lives and its
// payload is unchanged.
const json* Args::find(std::string_view key) const {
  if (std::holds_alternative<RawBytes>(call_.payload)) {
    throw ArgError{"invalid args `" + std::string(key) + "` for command `" + call_.name +
                   "`: the call carries raw bytes, expected a JSON object of arguments"};
  }
  const json& obj = std::get<json>(call_.payload);
  // A payload that is not an object, such as null, reads as one without keys: required arguments
  // are reported missing and optional ones are absent.
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return nullptr;
  return &*it;
}

void Args::missing(std::string_view key) const {
  throw ArgError{"invalid args `" + std::string(key) + "` for command `" + call_.name + "`: command " + call_.name +
                 " missing required key " + std::string(key)};
}

void Args::wrong(std::string_view key, const std::string& what) const {
  throw ArgError{"invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + what};
}

std::string Args::text(std::string_view key) const {
  const json* v = find(key);
  if (!v) missing(key);
  if (!v->is_string()) wrong(key, invalid_type(*v, "a string"));
  return v->get<std::string>();
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const json* v = find(key);
  // An explicit null counts as absent here, while text() rejects it as a wrong type.
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) wrong(key, invalid_type(*v, "a string"));
  return v->get<std::string>();
}

uint16_t Args::u16(std::string_view key) const {
  const json* v = find(key);
  if (!v) missing(key);
  if (auto e = check_unsigned(*v, 65535, "u16"); !e.empty()) wrong(key, e);
  return static_cast<uint16_t>(v->get<int64_t>());
}

std::vector<uint8_t> Args::bytes(std::string_view key) const {
  const json* v = find(key);
  if (!v) missing(key);
  // The shell's parser hands a byte array over as one binary value.
  if (v->is_binary()) return static_cast<const std::vector<uint8_t>&>(v->get_binary());
  if (!v->is_array()) wrong(key, invalid_type(*v, "a sequence"));
  std::vector<uint8_t> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // One bad element rejects the whole array: [1, 256] throws and gives no partial result.
    if (auto e = check_unsigned(item, 255, "u8"); !e.empty()) wrong(key, e);
    out.push_back(static_cast<uint8_t>(item.get<int64_t>()));
  }
  return out;
}

std::vector<std::string> Args::text_list(std::string_view key) const {
  const json* v = find(key);
  if (!v) missing(key);
  // Tested before is_array(), which is false for a binary value, so that the error is about the
  // element and not the sequence.
  if (v->is_binary()) wrong(key, first_byte_is_no_string(*v));
  if (!v->is_array()) wrong(key, invalid_type(*v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string()) wrong(key, invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

ToolConfigEntry Args::tool_config(std::string_view key) const {
  const json* v = find(key);
  if (!v) missing(key);
  if (!v->is_object()) wrong(key, invalid_type(*v, "struct ToolConfigEntry"));
  ToolConfigEntry e;
  auto string_field = [&](const char* name, std::string& out) {
    auto it = v->find(name);
    // An absent field keeps the entry's default; a present null is not a string and is rejected.
    if (it == v->end()) return;
    if (!it->is_string()) wrong(key, invalid_type(*it, "a string") + " (field " + name + ")");
    out = it->get<std::string>();
  };
  string_field("command", e.command);
  string_field("default_cwd", e.default_cwd);
  string_field("history_path", e.history_path);
  if (auto it = v->find("extra_args"); it != v->end()) {
    if (it->is_binary()) wrong(key, first_byte_is_no_string(*it) + " (field extra_args)");
    if (!it->is_array()) wrong(key, invalid_type(*it, "a sequence") + " (field extra_args)");
    for (const auto& item : *it) {
      if (!item.is_string()) wrong(key, invalid_type(item, "a string") + " (field extra_args)");
      e.extra_args.push_back(item.get<std::string>());
    }
  }
  return e;
}

}  // namespace tasven::base
