#include "util/strict_json.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace tasven::util {

namespace {

using nlohmann::json;

// Hands the text to the JSON reader while recording how much of it the reader has taken.
// Errors found in the SAX callbacks (a repeated key) come without a position from the
// reader; the recorded offset supplies one.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* base, const char* p, size_t* consumed) : base_(base), p_(p), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    *consumed_ = static_cast<size_t>(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* base_;
  const char* p_;
  size_t* consumed_;
};

// "line L, column C" for the position after the first `consumed` bytes, counted the way
// the JSON reader counts them in its own messages.
std::string position_text(std::string_view text, size_t consumed) {
  std::string_view read = text.substr(0, consumed);
  size_t line = 1 + static_cast<size_t>(std::count(read.begin(), read.end(), '\n'));
  size_t last_nl = read.rfind('\n');
  size_t column = last_nl == std::string_view::npos ? read.size() : read.size() - last_nl - 1;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The reader's own message without its "[json.exception.parse_error.101] " tag.
std::string reader_message(const std::exception& ex) {
  std::string_view what = ex.what();
  if (!what.empty() && what.front() == '[') {
    if (size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// Builds the document like the library's own DOM parser, but refuses a key that an object
// already holds. The members of an ordered_json object are added with append_member, their
// keys looked up in a set of their own once the object has more than a few.
template <class Json>
class StrictDomBuilder {
 public:
  using json = Json;
  static constexpr bool kOrdered = !std::is_same_v<Json, nlohmann::json>;
  using number_integer_t = typename json::number_integer_t;
  using number_unsigned_t = typename json::number_unsigned_t;
  using number_float_t = typename json::number_float_t;
  using string_t = typename json::string_t;
  using binary_t = typename json::binary_t;

  StrictDomBuilder(json& root, std::string_view text, const size_t& consumed, RawNumbers* raw = nullptr)
      : root_(root), text_(text), consumed_(consumed), raw_(raw) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t& written) {
    if (!raw_) return put(v);
    raw_->texts.push_back(written);
    return put(std::string(RawNumbers::kMark) + std::to_string(raw_->texts.size() - 1));
  }
  bool string(string_t& v) {
    if (holds_mark(v)) return false;
    return put(std::move(v));
  }
  bool binary(binary_t& v) { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    if (holds_mark(k)) return false;
    json& object = *open_.back();
    bool taken;
    if constexpr (kOrdered)
      taken = !fresh_key(object, k);
    else
      taken = object.contains(k);
    if (taken) {
      // The reader has taken exactly the key's closing quote at this point.
      error_ = "duplicate key `" + k + "` at " + position_text(text_, consumed_);
      return false;
    }
    if constexpr (kOrdered) {
      append_member(object, std::move(k), nullptr);
      slot_ = &object.template get_ptr<typename json::object_t*>()->back().second;
    } else {
      slot_ = &object[k];
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = reader_message(ex);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // A text that holds the mark of a kept number would be taken for one when written back.
  bool holds_mark(const string_t& v) {
    if (!raw_ || v.find(RawNumbers::kMark) == string_t::npos) return false;
    error_ = "a string holding U+0001 followed by \"raw-number:\" at " + position_text(text_, consumed_) +
             " cannot be kept";
    return true;
  }

  // Containers never move while they are open: a parent gains its next member only after
  // the child is closed, so the pointers on the stack stay valid.
  json* place(json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  // Whether the open ordered object has no member named `k` yet. A small object is searched;
  // one that grows past a few members gets a set of its keys.
  bool fresh_key(const json& object, const string_t& k) {
    static constexpr size_t kSearched = 8;
    std::unordered_set<std::string>& keys = keys_.back();
    const auto& members = *object.template get_ptr<const typename json::object_t*>();
    if (members.size() < kSearched) {
      for (const auto& member : members)
        if (member.first == k) return false;
      return true;
    }
    if (keys.empty())
      for (const auto& member : members) keys.insert(member.first);
    return keys.insert(k).second;
  }
  bool put(json v) {
    place(std::move(v));
    return true;
  }
  bool open(json container) {
    if constexpr (kOrdered)
      if (container.is_object()) keys_.emplace_back();
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    if constexpr (kOrdered)
      if (open_.back()->is_object()) keys_.pop_back();
    open_.pop_back();
    return true;
  }

  json& root_;
  std::string_view text_;
  const size_t& consumed_;
  std::vector<json*> open_;
  std::vector<std::unordered_set<std::string>> keys_;  // of each open object, ordered_json only
  json* slot_ = nullptr;
  RawNumbers* raw_;
  std::string error_;
};

template <class Json>
Expected<Json> parse_strict(std::string_view text, RawNumbers* raw = nullptr) {
  // The reader takes a NUL byte for the end of the text, so "[1]\0anything" would pass as
  // "[1]". No JSON text holds one (inside a string it must be escaped).
  if (size_t nul = text.find('\0'); nul != std::string_view::npos)
    return fail("parse error at " + position_text(text, nul + 1) + ": a NUL character is not JSON");
  Json doc;
  size_t consumed = 0;
  StrictDomBuilder<Json> builder(doc, text, consumed, raw);
  CountingIterator first(text.data(), text.data(), &consumed);
  CountingIterator last(text.data(), text.data() + text.size(), &consumed);
  if (!Json::sax_parse(first, last, &builder, Json::input_format_t::json, /*strict=*/true)) {
    return fail(builder.error());
  }
  return doc;
}

}  // namespace

Expected<json> parse_json_strict(std::string_view text) { return parse_strict<json>(text); }

void append_member(nlohmann::ordered_json& object, std::string key, nlohmann::ordered_json value) {
  auto& members = static_cast<nlohmann::ordered_json::object_t::Container&>(
      *object.get_ptr<nlohmann::ordered_json::object_t*>());
  if (members.size() == members.capacity()) {
    std::remove_reference_t<decltype(members)> grown;
    grown.reserve(std::max<size_t>(4, members.size() * 2));
    for (auto& [k, v] : members) grown.emplace_back(k, std::move(v));
    members.swap(grown);
  }
  members.emplace_back(std::move(key), std::move(value));
}

Expected<nlohmann::ordered_json> parse_ordered_json_strict(std::string_view text) {
  return parse_strict<nlohmann::ordered_json>(text);
}

Expected<nlohmann::ordered_json> parse_ordered_json_strict(std::string_view text, RawNumbers& raw) {
  raw.texts.clear();
  return parse_strict<nlohmann::ordered_json>(text, &raw);
}

std::string with_raw_numbers(std::string dumped, const RawNumbers& raw) {
  if (raw.texts.empty()) return dumped;
  // A kept number's mark is a whole string, and U+0001 is written as an escape: "\u0001raw-number:N".
  static constexpr std::string_view kQuoted = "\"\\u0001raw-number:";
  std::string out;
  out.reserve(dumped.size());
  size_t from = 0;
  for (size_t at; (at = dumped.find(kQuoted, from)) != std::string::npos;) {
    size_t digits = at + kQuoted.size();
    const size_t end = dumped.find('"', digits);
    size_t index = raw.texts.size();
    if (end != std::string::npos) {
      auto [stop, ec] = std::from_chars(dumped.data() + digits, dumped.data() + end, index);
      if (ec != std::errc() || stop != dumped.data() + end) index = raw.texts.size();
    }
    if (index >= raw.texts.size()) {
      out.append(dumped, from, digits - from);
      from = digits;
      continue;
    }
    out.append(dumped, from, at - from);
    out += raw.texts[index];
    from = end + 1;
  }
  out.append(dumped, from, std::string::npos);
  return out;
}

}  // namespace tasven::util
