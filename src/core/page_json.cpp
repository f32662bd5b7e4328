#include "core/page_json.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace tasven::core {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Builds the value from the parser's events. An array collects small unsigned integers as
// plain bytes until some other element arrives; only then are the bytes so far turned into
// ordinary elements.
class PageJsonBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit PageJsonBuilder(json& root) : root_(root) {}

  bool null() { return add(json(nullptr)); }
  bool boolean(bool v) { return add(json(v)); }
  bool number_integer(number_integer_t v) { return add(json(v)); }
  bool number_unsigned(number_unsigned_t v) {
    if (!frames_.empty() && frames_.back().collecting && v <= 255) {
      frames_.back().bytes.push_back(static_cast<uint8_t>(v));
      return true;
    }
    return add(json(v));
  }
  bool number_float(number_float_t v, const string_t&) { return add(json(v)); }
  bool string(string_t& v) { return add(json(std::move(v))); }
  bool binary(binary_t& v) { return add(json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(json::object(), false); }
  bool start_array(std::size_t) { return open(json::array(), true); }
  bool end_object() { return close(); }
  bool end_array() {
    Frame& f = frames_.back();
    if (f.collecting && !f.bytes.empty()) *f.node = json::binary(std::move(f.bytes));
    return close();
  }
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    json* node;
    bool collecting;  // an array that has held nothing but bytes so far
    std::vector<uint8_t> bytes;
  };

  // Where the next value goes: the root, the end of the current array or the pending key of
  // the current object. A repeated key keeps its later value, as json::parse does.
  json* place(json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& f = frames_.back();
    if (f.node->is_object()) {
      json& slot = (*f.node)[key_];
      slot = std::move(value);
      return &slot;
    }
    if (f.collecting) {
      f.collecting = false;
      f.node->get_ref<json::array_t&>().reserve(f.bytes.size() + 1);
      for (uint8_t b : f.bytes) f.node->push_back(json(static_cast<number_unsigned_t>(b)));
      f.bytes = {};
    }
    f.node->push_back(std::move(value));
    return &f.node->back();
  }

  bool add(json value) {
    place(std::move(value));
    return true;
  }

  // A container's node stays put while it is open: its parent receives no other element
  // until it is closed, so the parent's storage does not move.
  bool open(json container, bool is_array) {
    json* node = place(std::move(container));
    frames_.push_back(Frame{node, is_array, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  json& root_;
  std::vector<Frame> frames_;
  std::string key_;
};

struct ByteDigits {
  std::array<std::array<char, 4>, 256> text{};  // digits, then a length byte
  ByteDigits() {
    for (int b = 0; b < 256; ++b) {
      std::string s = std::to_string(b);
      for (size_t i = 0; i < s.size(); ++i) text[b][i] = s[i];
      text[b][3] = static_cast<char>(s.size());
    }
  }
};

void append_bytes(std::string& out, const std::vector<uint8_t>& bytes) {
  static const ByteDigits digits;
  out.reserve(out.size() + bytes.size() * 4 + 2);
  out.push_back('[');
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(',');
    const auto& d = digits.text[bytes[i]];
    out.append(d.data(), static_cast<size_t>(d[3]));
  }
  out.push_back(']');
}

void append_value(std::string& out, const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::binary:
      append_bytes(out, v.get_binary());
      return;
    case ordered_json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        append_value(out, item);
      }
      out.push_back(']');
      return;
    }
    case ordered_json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        out += ordered_json(key).dump(-1, ' ', false, json::error_handler_t::replace);
        out.push_back(':');
        append_value(out, item);
      }
      out.push_back('}');
      return;
    }
    default:
      out += v.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

}  // namespace

json parse_page_json(std::string_view text) {
  // The parser takes a NUL byte for the end of the text and would accept "[1]\0junk".
  if (text.find('\0') != std::string_view::npos) return json(json::value_t::discarded);
  json root;
  PageJsonBuilder builder(root);
  if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, /*strict=*/true,
                       /*ignore_comments=*/false)) {
    return json(json::value_t::discarded);
  }
  return root;
}

std::string page_json_text(const ordered_json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace tasven::core
