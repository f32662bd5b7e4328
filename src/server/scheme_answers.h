#pragma once
// The answers of the page's two URL schemes, made without GTK. "app" serves the compiled-in
// interface files, under /session-file/ the agent tools' session files for the chat reader
// and under /dir-listing/ the Explorer's folder listings; "asset" serves the user's own
// pictures and videos (a wallpaper picked from disk). The shell reads a request, hands it to
// answer_scheme_request and finishes the reply on its main thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/runtime.h"
#include "context/asset_table.h"

namespace tasven::server {

struct SchemeReply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string error;  // set: the request fails with this text
  // Streamed from this descriptor (owned) instead of `body` when set.
  int fd = -1;
  std::uint64_t length = 0;
};

// Largest piece of a file answered to one range request; the reader asks for the rest.
inline constexpr std::uint64_t kMaxRangeBytes = 8u << 20;

// What a request asks for, which decides the threads its answer is made on: the page's own
// files never wait behind a listing or a session read, nor those behind pane writes.
enum class SchemeWork {
  InterfaceFile,  // the interface-file threads, which serve nothing else
  SessionFile,    // the session files' lane
  DirListing,     // the listings' lane, in the order asked, with the list_directory commands
  UserFile,       // the blocking pool
};

struct SchemeRequest {
  SchemeWork work;
  // An interface file's own path; for the others the percent-encoded path of the file or
  // folder asked for.
  std::string path;
  std::string range;  // the Range header; empty without one
};

// An app:// request by its path, and an asset:// one.
SchemeRequest app_scheme_request(std::string_view path, std::string range);
SchemeRequest asset_scheme_request(std::string_view path, std::string range);

// Makes the reply on the threads of the request's work and calls `done` with it there.
// Interface files come from `interface_files` (the program's embedded table).
void answer_scheme_request(base::Runtime& rt, const context::AssetIndex& interface_files, SchemeRequest request,
                           std::function<void(SchemeReply)> done);

}  // namespace tasven::server
