// A game bundle crossing the page bridge: the message text parsed into arguments and the
// answer written back, with byte arrays as one binary value against one JSON node per byte
// (what json::parse and dump would do). Prints milliseconds, best of several runs, for a few
// bundle sizes; asserts nothing.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/page_json.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using tasven::core::page_json_text;
using tasven::core::parse_page_json;

double best_ms(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  std::printf("%10s  %14s %14s  %14s %14s\n", "bundle", "parse (nodes)", "parse (binary)", "write (nodes)",
              "write (binary)");
  for (size_t size : {size_t{1} << 20, size_t{8} << 20}) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
    const std::string message =
        R"({"cmd":"save_jsdos_bundle","args":{"name":"g.jsdos","data":)" + page_json_text(ordered_json::binary(bytes)) + "}}";

    size_t sink = 0;
    double parse_nodes = best_ms([&] {
      json m = json::parse(message);
      std::vector<uint8_t> data = m["args"]["data"].get<std::vector<uint8_t>>();
      sink += data.size();
    });
    double parse_binary = best_ms([&] {
      json m = parse_page_json(message);
      const std::vector<uint8_t>& data = m["args"]["data"].get_binary();
      sink += data.size();
    });
    // The answer: the value wrapped in {"ok":true,"value":...} and written out.
    double write_nodes = best_ms([&] {
      ordered_json value(bytes);
      ordered_json r = ordered_json::object();
      r["ok"] = true;
      r["value"] = value;
      sink += r.dump().size();
    });
    double write_binary = best_ms([&] {
      ordered_json value = ordered_json::binary(bytes);
      sink += ("{\"ok\":true,\"value\":" + page_json_text(value) + "}").size();
    });
    std::printf("%7zu MiB  %11.1f ms %11.1f ms  %11.1f ms %11.1f ms\n", size >> 20, parse_nodes, parse_binary,
                write_nodes, write_binary);
    if (sink == 0) std::printf("\n");
  }
  return 0;
}
