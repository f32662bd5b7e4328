#include "server/scheme_answers.h"

#include <unistd.h>

#include <algorithm>

#include <boost/asio/post.hpp>

#include "context/asset_table.h"
#include "context/file_protocol.h"
#include "core/page_json.h"
#include "platform/read_at.h"
#include "workspace/listing.h"
#include "workspace/session_access.h"

namespace tasven::server {

namespace {

SchemeReply app_file(const context::AssetIndex& index, const std::string& path) {
  SchemeReply r;
  auto key = context::resolve_request_path(index, path);
  const context::AssetEntry* entry = key ? context::find_asset(index, *key) : nullptr;
  if (!entry) {
    r.error = "not found: " + path;
    return r;
  }
  auto data = context::decompress_asset(context::compressed_bytes(index, *entry), entry->raw_size);
  if (!data) {
    r.error = "corrupt interface file: " + *key;
    return r;
  }
  r.content_type = std::string(context::content_type_for(*key, std::string_view(*data).substr(0, 32)));
  r.body = std::move(*data);
  return r;
}

// What a Range header that cannot be used (see parse_range_header) gets.
enum class Unusable {
  WholeFile,   // the whole file, streamed: a large video never sits in memory at once
  FirstRange,  // the first range, as a request without a header: never more than kMaxRangeBytes
};

// Answers a Range header from an open file of `size` bytes: 206 with at most kMaxRangeBytes,
// 416, or for a header that cannot be used what `unusable` says (a whole file streamed from a
// copy of the descriptor; fd -1 when it cannot be copied).
void answer_range(SchemeReply& r, int fd, std::uint64_t size, const std::string& range_header, Unusable unusable) {
  r.headers.emplace_back("Accept-Ranges", "bytes");
  context::ByteRange range = context::parse_range_header(range_header, size);
  if (range.kind == context::RangeKind::kIgnore && unusable == Unusable::FirstRange)
    range = context::parse_range_header("bytes=0-", size);
  if (range.kind == context::RangeKind::kUnsatisfiable) {
    r.status = 416;
    r.headers.emplace_back("Content-Range", context::content_range_value(range, size));
    return;
  }
  if (range.kind == context::RangeKind::kIgnore) {
    r.fd = ::dup(fd);
    r.length = size;
    return;
  }
  range.length = std::min(range.length, kMaxRangeBytes);
  r.body.resize(range.length);
  auto got = platform::read_at(fd, range.start, r.body);
  if (!got) {
    r.body.clear();
    r.error = "cannot read: " + got.error();
    return;
  }
  r.body.resize(*got);
  range.length = *got;
  r.status = 206;
  r.headers.emplace_back("Content-Range", context::content_range_value(range, size));
}

// A user's picture or video: only regular files of those kinds (see file_protocol.h).
SchemeReply user_file(const std::string& uri_path, const std::string& range_header) {
  SchemeReply r;
  auto path = context::decode_asset_request_path(uri_path);
  if (!path) {
    r.error = path.error();
    return r;
  }
  auto file = context::open_user_file(*path);
  if (!file) {
    r.error = file.error();
    return r;
  }
  r.content_type = std::string(file->info().content_type);
  answer_range(r, file->fd(), file->info().size, range_header, Unusable::WholeFile);
  if (r.fd < 0 && r.status == 200 && r.error.empty()) r.error = "cannot read " + *path;
  return r;
}

// A refusal of a backend rule: 403 with the rule's error text.
SchemeReply refused(SchemeReply r, std::string text) {
  r.status = 403;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(text);
  return r;
}

// A session file for the chat reader, with the access rules of read_native_session, one
// range of at most kMaxRangeBytes per request. The reader asks for the end first and goes
// back a range at a time, so a long session never crosses the page bridge whole. A refusal
// answers 403 with read_native_session's error text.
SchemeReply session_file(std::string_view encoded_path, const std::string& range_header) {
  SchemeReply r;
  auto path = context::decode_asset_request_path(encoded_path);
  Expected<workspace::SessionFile> file = path ? workspace::open_native_session(*path) : fail(path.error());
  r.headers.emplace_back("Cache-Control", "no-store");
  if (!file) return refused(std::move(r), file.error());
  r.content_type = "application/octet-stream";
  answer_range(r, file->fd.get(), file->size, range_header, Unusable::FirstRange);
  return r;
}

// A folder listing for the Explorer, answered by list_directory itself as the same JSON text
// the command answers (a refusal: 403 with its error text). The Explorer fetches it on a worker
// thread of the page: the command's answer for a large folder is megabytes of JSON, which the
// page bridge would parse on the page's own thread.
SchemeReply dir_listing(std::string_view encoded_path) {
  SchemeReply r;
  auto path = context::decode_asset_request_path(encoded_path);
  auto listing = path ? workspace::list_directory(*path) : Expected<std::vector<workspace::DirEntry>>(fail(path.error()));
  r.headers.emplace_back("Cache-Control", "no-store");
  if (!listing) return refused(std::move(r), listing.error());
  r.content_type = "application/json";
  r.body = core::page_json_text(workspace::to_json(std::move(*listing)));
  return r;
}

constexpr std::string_view kSessionFilePrefix = "/session-file/";
constexpr std::string_view kDirListingPrefix = "/dir-listing/";

SchemeReply answer(const context::AssetIndex& interface_files, const SchemeRequest& request) {
  switch (request.work) {
    case SchemeWork::InterfaceFile: return app_file(interface_files, request.path);
    case SchemeWork::SessionFile: return session_file(request.path, request.range);
    case SchemeWork::DirListing: return dir_listing(request.path);
    case SchemeWork::UserFile: return user_file(request.path, request.range);
  }
  return {};
}

}  // namespace

SchemeRequest app_scheme_request(std::string_view path, std::string range) {
  // The prefix's final "/" stays with the path, which then starts as the percent-encoded
  // absolute path does.
  if (path.starts_with(kSessionFilePrefix))
    return {SchemeWork::SessionFile, std::string(path.substr(kSessionFilePrefix.size() - 1)), std::move(range)};
  if (path.starts_with(kDirListingPrefix))
    return {SchemeWork::DirListing, std::string(path.substr(kDirListingPrefix.size() - 1)), {}};
  return {SchemeWork::InterfaceFile, std::string(path), {}};
}

SchemeRequest asset_scheme_request(std::string_view path, std::string range) {
  return {SchemeWork::UserFile, std::string(path), std::move(range)};
}

void answer_scheme_request(base::Runtime& rt, const context::AssetIndex& interface_files, SchemeRequest request,
                           std::function<void(SchemeReply)> done) {
  const SchemeWork work = request.work;
  auto job = [&interface_files, request = std::move(request), done = std::move(done)] {
    done(answer(interface_files, request));
  };
  switch (work) {
    case SchemeWork::InterfaceFile: return boost::asio::post(rt.interface_files(), std::move(job));
    case SchemeWork::SessionFile: return boost::asio::post(rt.lane(base::Lane::SessionFiles), std::move(job));
    case SchemeWork::DirListing: return boost::asio::post(rt.lane(base::Lane::Listings), std::move(job));
    case SchemeWork::UserFile: return boost::asio::post(rt.blocking(), std::move(job));
  }
}

}  // namespace tasven::server
