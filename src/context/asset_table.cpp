/*
 * Looks up files in a sorted index over one blob of Brotli streams, expands them and chooses their
 * content type. The functions form a chain: resolve_request_path turns a URI path into a stored
 * key, find_asset yields its entry, compressed_bytes cuts out the stream, decompress_asset expands
 * it, and content_type_for judges the key together with the file's leading bytes. The bounds check
 * sits in find_asset alone, so compressed_bytes must only get entries that came from it with the
 * same index. No state is kept between calls.
 */
#include "context/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tasven::context {

const AssetEntry* find_asset(const AssetIndex& index, std::string_view key) {
  // The bisection is only correct while entries are sorted bytewise by key. It stops at the first
  // key not below the wanted one, which may be a different key or the end, hence the equality test
  // that follows.
  auto it = std::lower_bound(index.entries.begin(), index.entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == index.entries.end() || it->key != key) return nullptr;
  // Written as a subtraction because offset + compressed_size could wrap around 64 bits and then
  // pass. With a blob of 100 bytes, offset 90 and size 20, 20 > 10 holds and the entry counts as
  // missing. The first test keeps the subtraction from going below zero.
  if (it->offset > index.blob.size() || it->compressed_size > index.blob.size() - it->offset) {
    return nullptr;
  }
  return &*it;
}

// Does no checking of its own: subspan past the end of the blob is undefined behaviour. The result
// is a view into the blob, not a copy.
std::span<const std::uint8_t> compressed_bytes(const AssetIndex& index, const AssetEntry& entry) {
  return index.blob.subspan(entry.offset, entry.compressed_size);
}

std::optional<std::string> decompress_asset(std::span<const std::uint8_t> compressed,
                                            std::optional<std::uint64_t> raw_size) {
  struct Free {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
  };
  // The three nulls select Brotli's default allocator. The unique_ptr destroys the decoder on each
  // return path below.
  std::unique_ptr<BrotliDecoderState, Free> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  std::string out;
  if (raw_size) {
    // A size from the index that no string can hold is reported as a failure here, before resize
    // would throw.
    if (*raw_size > out.max_size()) return std::nullopt;
    out.resize(static_cast<std::size_t>(*raw_size));
  } else {
    // A first guess only, doubled below when too small: 500 compressed bytes start with 4096, 2000
    // start with 8000. The minimum also keeps the size above zero, since doubling zero would never
    // make room.
    out.resize(std::max<std::size_t>(compressed.size() * 4, 4096));
  }

  std::size_t avail_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::size_t written = 0;
  for (;;) {
    // Both output values are recomputed on each pass because resize may have moved the buffer. The
    // input pair is left alone: the decoder advances it, and the next pass continues where it
    // stopped.
    std::size_t avail_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    // avail_out now holds what is still free, so this is the total over all passes, not just the
    // last one.
    written = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the index and the blob disagree.
      if (avail_in != 0) return std::nullopt;
      break;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // With a known size the buffer is already exactly large enough: more output is a
      // mismatch, not a reason to grow.
      if (raw_size) return std::nullopt;
      out.resize(out.size() * 2);
      continue;
    }
    // An error, or a stream that ends before its last block although all input was given.
    return std::nullopt;
  }
  // Catches a stream that ends early and leaves part of the presized buffer unused.
  if (raw_size && written != *raw_size) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::string> resolve_request_path(const AssetIndex& index,
                                                std::string_view request_path) {
  // A literal "?" or "#" cannot be part of a path (an encoded one can, and survives here).
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  // Decoding comes after the cut at "?" and "#", so an encoded "%3F" stays part of the file name.
  std::string path = percent_decode(request_path);
  // One trailing slash is dropped, then one leading slash, so "/docs/" becomes "docs" and "/"
  // becomes empty and means index.html. The candidates put the leading slash back, as keys are
  // stored with it.
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // Order is priority. For "/docs/" these are "/docs", "/docs.html", "/docs/index.html" and
  // finally "/index.html"; the first one present in the index wins.
  const std::array<std::string, 4> candidates = {"/" + path, "/" + path + ".html",
                                                 "/" + path + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    if (find_asset(index, key)) return key;
  }
  return std::nullopt;
}

namespace {

// The size test comes first, so a head too short for the signature is a plain mismatch and substr
// never gets a position past the end.
bool starts_with_bytes(std::string_view head, std::size_t at, std::string_view sig) {
  return head.size() >= at + sig.size() && head.substr(at, sig.size()) == sig;
}

// No bounds check: the caller must know that at + 2 bytes exist. The cast to uint8_t stops a
// signed char of 0x80 or more from being sign-extended into the upper bits. The same holds for
// le32, with four bytes.
std::uint32_t be16(std::string_view s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 8) | std::uint8_t(s[at + 1]);
}

std::uint32_t le32(std::string_view s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) | (std::uint32_t(std::uint8_t(s[at + 1])) << 8) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 3])) << 24);
}

// An OpenType/TrueType offset table: the version tag, then a table count whose search range
// (largest power of two not above the count, times 16) is stored right after it. Checking the
// arithmetic keeps a text file that happens to begin with "OTTO" from passing as a font.
bool sfnt_header(std::string_view head) {
  // The count is read at bytes 4 and 5 and the search range at 6 and 7, so eight bytes are needed.
  if (head.size() < 8) return false;
  std::uint32_t tables = be16(head, 4);
  if (tables == 0) return false;
  // Ten tables give pow2 = 8 and an expected search range of 128. From 4096 tables on, the product
  // no longer fits the 16-bit field and the header is refused.
  std::uint32_t pow2 = 1;
  while (pow2 * 2 <= tables) pow2 *= 2;
  return be16(head, 6) == pow2 * 16;
}

bool sfnt_flavor(std::string_view head, std::size_t at) {
  // The explicit length is needed because the tag contains NUL bytes, at which a plain literal
  // would end.
  return starts_with_bytes(head, at, std::string_view("\x00\x01\x00\x00", 4)) ||
         starts_with_bytes(head, at, "OTTO") || starts_with_bytes(head, at, "true") ||
         starts_with_bytes(head, at, "ttcf");
}

// Tests leading bytes against known formats and returns a literal, so the result does not depend
// on h staying alive. A head shorter than a signature simply fails that test.
std::optional<std::string_view> type_from_signature(std::string_view h) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(h, 0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with_bytes(h, 0, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with_bytes(h, 0, "GIF87a"sv) || starts_with_bytes(h, 0, "GIF89a"sv)) {
    return "image/gif";
  }
  if (starts_with_bytes(h, 0, "RIFF"sv) && starts_with_bytes(h, 8, "WEBP"sv)) return "image/webp";
  // "BM" alone is too weak for a signature: also require the zero reserved field and one of
  // the known info-header sizes.
  if (starts_with_bytes(h, 0, "BM"sv) && h.size() >= 18 && le32(h, 6) == 0) {
    switch (le32(h, 14)) {
      case 12: case 40: case 52: case 56: case 64: case 108: case 124:
        return "image/bmp";
    }
  }
  // The count is stored low byte first, but it is only compared with zero, so reading it with be16
  // gives the same answer.
  if (starts_with_bytes(h, 0, "\x00\x00\x01\x00"sv) && h.size() >= 6 && be16(h, 4) != 0) {
    return "image/x-icon";
  }
  if (starts_with_bytes(h, 0, "wOFF"sv) && sfnt_flavor(h, 4)) return "font/woff";
  if (starts_with_bytes(h, 0, "wOF2"sv) && sfnt_flavor(h, 4)) return "font/woff2";
  if (starts_with_bytes(h, 0, "OTTO"sv) && sfnt_header(h)) return "font/otf";
  if (starts_with_bytes(h, 0, "\x00\x01\x00\x00"sv) && sfnt_header(h)) return "font/ttf";
  if (starts_with_bytes(h, 0, "ttcf"sv)) return "font/collection";
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the \x
  // escape.
  if (starts_with_bytes(h, 0, "\x00" "asm"sv)) return "application/wasm";
  if (starts_with_bytes(h, 4, "ftyp"sv)) {
    // The AVIF brands share the "ftyp" box with MP4, so they must be tested before the general
    // answer.
    if (starts_with_bytes(h, 8, "avif"sv) || starts_with_bytes(h, 8, "avis"sv)) {
      return "image/avif";
    }
    return "video/mp4";
  }
  if (starts_with_bytes(h, 0, "\x1a\x45\xdf\xa3"sv)) return "video/webm";
  return std::nullopt;
}

// Only a dot in the last segment counts: "/v1.2/readme" has no extension, "/a/Main.JS" gives "js".
// Just ASCII letters are lowered, so the locale plays no part.
std::string lower_extension(std::string_view key) {
  std::size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

}  // namespace

std::string_view content_type_for(std::string_view key, std::string_view head) {
  std::string ext = lower_extension(key);
  if (ext == "svg") return "image/svg+xml";
  // Bytes take precedence over the name: a PNG stored as "/logo.txt" is still answered as
  // image/png.
  if (auto by_bytes = type_from_signature(head)) return *by_bytes;
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "md") return "text/markdown";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

// The views share the storage of the index's own keys and must not outlive it.
std::vector<std::string_view> asset_keys(const AssetIndex& index) {
  std::vector<std::string_view> keys;
  keys.reserve(index.entries.size());
  for (const AssetEntry& e : index.entries) keys.push_back(e.key);
  return keys;
}

}  // namespace tasven::context
