// A command call from the page: the argument text as the bridge parses it (byte arrays
// become binary values), then every decoder a command body uses, on every key the call
// holds. A decoder either gives a value or refuses with an ArgError, and the parsed
// arguments written back for the page read as the same arguments.
#include <cmath>

#include "core/page_json.h"
#include "base/args.h"
#include "support/check.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace s = tasven::base;

enum class Bytes { AsBinary, AsArray };

// `v` as another JSON type. Binary values are arrays of byte numbers by another name: the
// text form cannot tell which of the two an array of plain numbers was, so comparisons of
// what went through text use Bytes::AsArray on both sides.
template <class Out>
Out convert(const json& v, Bytes bytes) {
  if (v.is_binary()) {
    if (bytes == Bytes::AsBinary) return Out::binary(v.get_binary());
    Out out = Out::array();
    for (uint8_t b : v.get_binary()) out.push_back(b);
    return out;
  }
  if (v.is_array()) {
    Out out = Out::array();
    for (const auto& item : v) out.push_back(convert<Out>(item, bytes));
    return out;
  }
  if (v.is_object()) {
    Out out = Out::object();
    for (const auto& [k, item] : v.items()) out[k] = convert<Out>(item, bytes);
    return out;
  }
  switch (v.type()) {
    case json::value_t::boolean: return v.get<bool>();
    case json::value_t::number_integer: return v.get<int64_t>();
    case json::value_t::number_unsigned: return v.get<uint64_t>();
    case json::value_t::number_float: return v.get<double>();
    case json::value_t::string: return v.get<std::string>();
    default: return nullptr;
  }
}

json plain(const json& v) { return convert<json>(v, Bytes::AsArray); }

bool all_finite(const json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_array() || v.is_object())
    for (const auto& item : v)
      if (!all_finite(item)) return false;
  return true;
}

template <class F>
void decode(F f) {
  try {
    f();
  } catch (const s::ArgError& e) {
    FUZZ_CHECK(e.text.starts_with("invalid args `"), "unexpected argument error: " + e.text);
  }
}

void decode_every_way(s::Args& args, const std::string& key) {
  decode([&] { (void)args.text(key); });
  decode([&] { (void)args.opt_text(key); });
  decode([&] { (void)args.u16(key); });
  decode([&] { (void)args.bytes(key); });
  decode([&] { (void)args.text_list(key); });
  decode([&] { (void)args.tool_config(key); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tasven::fuzz::shown;
  const std::string_view text = tasven::fuzz::as_text(data, size);
  const json value = tasven::core::parse_page_json(text);
  if (value.is_discarded()) {
    FUZZ_CHECK(json::parse(text, nullptr, false).is_discarded() || text.find('\0') != std::string_view::npos,
               "refused what the library reads: " + shown(text));
    return 0;
  }
  FUZZ_CHECK(plain(value) == json::parse(text), "a value other than the library's: " + shown(text));
  (void)s::describe_json_value(value);

  if (all_finite(value)) {
    const std::string back = tasven::core::page_json_text(convert<ordered_json>(value, Bytes::AsBinary));
    const json again = tasven::core::parse_page_json(back);
    FUZZ_CHECK(!again.is_discarded() && plain(again) == plain(value),
               "arguments written back do not read the same: " + shown(text) + "\n written " + shown(back));
  }

  s::CommandCall call;
  call.name = "fuzz_command";
  call.payload = value;
  s::Args args(call);
  std::vector<std::string> keys = {"id"};
  if (value.is_object())
    for (const auto& [k, v] : value.items()) keys.push_back(k);
  for (const auto& key : keys) decode_every_way(args, key);

  // A call that carries raw bytes instead of an argument object refuses every decoder.
  s::CommandCall raw;
  raw.name = "fuzz_command";
  raw.payload = s::RawBytes{std::vector<uint8_t>(data, data + size)};
  s::Args raw_args(raw);
  decode_every_way(raw_args, "id");
  return 0;
}
