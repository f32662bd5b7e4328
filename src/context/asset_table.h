#pragma once
// The web interface's files, compiled into the executable. The build compresses every file
// of the interface's build output with Brotli, embeds the concatenated streams as one blob
// and generates a sorted index over it (tools/pack_assets.cpp). Nothing here is decompressed
// or copied until a request asks for it, and the table is read-only, so any number of
// threads may use it at once.
//
// Everything in this header except the "embedded table" functions at the bottom is plain
// logic over an index handed in, so the core library links and its tests run without any
// generated data.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/percent.h"

namespace tasven::context {

// One file: `key` is its path below the build output with a leading "/" and "/" between
// segments ("/assets/main.js"); its compressed bytes are blob[offset, offset + compressed_size).
struct AssetEntry {
  std::string_view key;
  std::uint64_t offset;
  std::uint64_t compressed_size;
  std::uint64_t raw_size;
};

// `entries` are sorted by key, bytewise, so that lookups can bisect.
struct AssetIndex {
  std::span<const AssetEntry> entries;
  std::span<const std::uint8_t> blob;
};

// The entry stored under exactly `key`, or null. An entry whose bytes would lie outside the
// blob counts as missing rather than handing out memory past its end.
const AssetEntry* find_asset(const AssetIndex& index, std::string_view key);

// The compressed bytes of an entry that find_asset returned.
std::span<const std::uint8_t> compressed_bytes(const AssetIndex& index, const AssetEntry& entry);

// Decompresses one complete Brotli stream. `raw_size`, when known, sizes the output buffer
// up front and must then match the result exactly. Nothing for a corrupt or truncated
// stream, for bytes after the end of the stream, or for a size that does not match.
std::optional<std::string> decompress_asset(std::span<const std::uint8_t> compressed,
                                            std::optional<std::uint64_t> raw_size = std::nullopt);

// Percent-decodes a URI path. A "%" not followed by two hex digits is kept as it is.
using util::percent_decode;

// The key that answers a request for `request_path` (the path part of the URI, still
// percent-encoded; anything from a "?" or "#" on is ignored): the path itself with one
// trailing "/" dropped ("/" alone meaning "/index.html"), else the path with ".html"
// appended, else with "/index.html" appended, else "/index.html", so that a wrong link
// shows the interface again instead of an error. Nothing only if even "/index.html" is
// missing.
std::optional<std::string> resolve_request_path(const AssetIndex& index,
                                                std::string_view request_path);

// The content type to answer a file with: from the leading bytes where the format carries a
// signature (images, fonts, WebAssembly, video), otherwise from the key's extension. SVG is
// XML text without a signature and always goes by its extension. `head` needs at most the
// first 32 bytes of the file.
std::string_view content_type_for(std::string_view key, std::string_view head);

// All keys of an index, in index order.
std::vector<std::string_view> asset_keys(const AssetIndex& index);

// ---- The embedded table -------------------------------------------------------------------
// Defined by the code generated at build time, which lives in the `tasven_assets` library:
// a program that calls any function of this section links that library.
const AssetIndex& embedded_assets() noexcept;

inline std::optional<std::span<const std::uint8_t>> asset_compressed(std::string_view key) {
  const AssetIndex& index = embedded_assets();
  if (const AssetEntry* entry = find_asset(index, key)) return compressed_bytes(index, *entry);
  return std::nullopt;
}

inline std::vector<std::string_view> embedded_asset_keys() { return asset_keys(embedded_assets()); }

}  // namespace tasven::context
