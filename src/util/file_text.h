#pragma once
// Small file and threading helpers shared by the code that writes the agent tools'
// configuration files (MCP wiring, hooks, saved sessions).
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "util/run_on.h"

namespace tasven::util {

// A whole file, or the errno of the failure. Only regular files are read: a FIFO named by
// a configuration variable would otherwise hang the caller.
struct FileText {
  std::optional<std::string> text;
  int error = 0;  // ENOENT: nothing at the path
};
FileText read_file_text(const std::filesystem::path& path);

// Pretty JSON as the program writes its files: two-space indent, no final line end, invalid
// UTF-8 replaced instead of throwing.
std::string pretty_json(const nlohmann::json& value);
std::string pretty_json(const nlohmann::ordered_json& value);

// Runs `f` on `pool` (inline when there is none) and resumes the caller with its result.
// File work with fsync must not hold up the io threads that serve every MCP session. Name
// the callable before awaiting (see util/run_on.h).
template <class F>
auto run_on_pool(boost::asio::thread_pool* pool, F f) -> boost::asio::awaitable<std::invoke_result_t<F>> {
  if (!pool) co_return f();
  co_return co_await run_on(*pool, std::move(f));
}

}  // namespace tasven::util
