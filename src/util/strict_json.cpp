#include "util/strict_json.h"

#include <algorithm>
#include <iterator>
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
// already holds.
class StrictDomBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  StrictDomBuilder(json& root, std::string_view text, const size_t& consumed)
      : root_(root), text_(text), consumed_(consumed) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t& v) { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    json& object = *open_.back();
    if (object.contains(k)) {
      // The reader has taken exactly the key's closing quote at this point.
      error_ = "duplicate key `" + k + "` at " + position_text(text_, consumed_);
      return false;
    }
    slot_ = &object[k];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = reader_message(ex);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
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
  bool put(json v) {
    place(std::move(v));
    return true;
  }
  bool open(json container) {
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  json& root_;
  std::string_view text_;
  const size_t& consumed_;
  std::vector<json*> open_;
  json* slot_ = nullptr;
  std::string error_;
};

}  // namespace

Expected<json> parse_json_strict(std::string_view text) {
  // The reader takes a NUL byte for the end of the text, so "[1]\0anything" would pass as
  // "[1]". No JSON text holds one (inside a string it must be escaped).
  if (size_t nul = text.find('\0'); nul != std::string_view::npos)
    return fail("parse error at " + position_text(text, nul + 1) + ": a NUL character is not JSON");
  json doc;
  size_t consumed = 0;
  StrictDomBuilder builder(doc, text, consumed);
  CountingIterator first(text.data(), text.data(), &consumed);
  CountingIterator last(text.data(), text.data() + text.size(), &consumed);
  if (!json::sax_parse(first, last, &builder, json::input_format_t::json, /*strict=*/true)) {
    return fail(builder.error());
  }
  return doc;
}

}  // namespace tasven::util
