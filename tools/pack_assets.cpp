// Build-time packer for the embedded web interface.
//
//   pack_assets <dist folder> <blob out> <index .cpp out> <.S out> <brotli quality 0-11>
//
// Every regular file below the dist folder is compressed with Brotli (all of them, even where
// compression gains nothing, so that the program has one way to serve a file), the streams
// are concatenated into the blob, and two small sources are generated: a C++ index sorted by
// key for bisection, and an assembler file that pulls the blob in with .incbin. A C array
// literal of the same 19 MB would cost the compiler minutes and gigabytes.
//
// Outputs whose content did not change are left untouched, so a rebuild with the same dist
// recompiles nothing downstream.
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Item {
  std::string key;
  fs::path source;
  std::string raw;
  std::string compressed;
};

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "pack_assets: %s\n", text.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return data;
}

std::vector<Item> collect(const fs::path& dist) {
  std::vector<Item> items;
  std::error_code ec;
  fs::recursive_directory_iterator it(dist, ec), end;
  if (ec) die("cannot list " + dist.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) die("cannot list " + dist.string() + ": " + ec.message());
    if (!it->is_regular_file()) continue;
    std::string rel = it->path().lexically_relative(dist).generic_string();
    items.push_back(Item{"/" + rel, it->path(), {}, {}});
  }
  if (ec) die("cannot list " + dist.string() + ": " + ec.message());
  // std::string compares as unsigned bytes, the same order the lookup bisects in.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
  return items;
}

std::string compress(const std::string& raw, int quality) {
  std::size_t bound = BrotliEncoderMaxCompressedSize(raw.size());
  if (bound == 0) throw std::runtime_error("file too large for one Brotli call");
  std::string out(bound, '\0');
  std::size_t size = bound;
  // Window 24 is the largest the standard format allows, so big fonts and modules can match
  // far back.
  if (!BrotliEncoderCompress(quality, 24, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// Reads and compresses every item on all cores, largest first so the big font does not start
// last. Results land in their own slots, so the output does not depend on scheduling.
void compress_all(std::vector<Item>& items, int quality) {
  std::vector<std::size_t> order(items.size());
  std::vector<std::uintmax_t> sizes(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    order[i] = i;
    std::error_code ec;
    sizes[i] = fs::file_size(items[i].source, ec);
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::string first_error;
  std::atomic_flag error_taken = ATOMIC_FLAG_INIT;
  auto work = [&] {
    for (;;) {
      std::size_t n = next.fetch_add(1);
      if (n >= order.size() || failed.load()) return;
      Item& item = items[order[n]];
      try {
        item.raw = read_file(item.source);
        item.compressed = compress(item.raw, quality);
      } catch (const std::exception& e) {
        if (!error_taken.test_and_set()) first_error = item.key + ": " + e.what();
        failed.store(true);
        return;
      }
    }
  };
  unsigned count = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(),
                                                    static_cast<unsigned>(items.size())));
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < count; ++i) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  if (failed.load()) die(first_error);
}

// A C++ string literal for arbitrary bytes. Octal escapes always take three digits, so a
// following digit can never be swallowed into the escape.
std::string cpp_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string generate_index(const std::vector<Item>& items, std::uint64_t blob_size) {
  std::ostringstream o;
  o << "// Generated by tools/pack_assets.cpp from the built web interface. Do not edit.\n"
       "#include <array>\n"
       "#include <cstdint>\n"
       "#include <string_view>\n\n"
       "#include \"context/asset_table.h\"\n\n"
       "extern \"C\" __attribute__((visibility(\"hidden\"))) const std::uint8_t "
       "tasven_assets_blob_start[];\n\n"
       "namespace tasven::context {\n"
       "namespace {\n\n"
       "using namespace std::string_view_literals;\n\n"
       "constexpr std::uint64_t kBlobSize = "
    << blob_size << "u;\n\n"
    << "constexpr std::array<AssetEntry, " << items.size() << "> kEntries = {{\n";
  std::uint64_t offset = 0;
  for (const Item& item : items) {
    o << "    {" << cpp_literal(item.key) << "sv, " << offset << "u, " << item.compressed.size()
      << "u, " << item.raw.size() << "u},\n";
    offset += item.compressed.size();
  }
  o << "}};\n\n"
       "}  // namespace\n\n"
       "const AssetIndex& embedded_assets() noexcept {\n"
       "  static constinit const AssetIndex index{kEntries, {tasven_assets_blob_start, kBlobSize}};\n"
       "  return index;\n"
       "}\n\n"
       "}  // namespace tasven::context\n";
  return o.str();
}

std::string generate_asm(const fs::path& blob) {
  std::string path = fs::absolute(blob).lexically_normal().string();
  std::string quoted;
  for (char c : path) {
    if (c == '\n' || c == '\r') die("the blob path contains a line break: " + path);
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  // "%" rather than "@" for section and symbol types: "@" starts a comment on some targets.
  // The note section keeps this object from asking for an executable stack.
  return "/* Generated by tools/pack_assets.cpp. Do not edit. */\n"
         "    .section .rodata.tasven_assets,\"a\",%progbits\n"
         "    .balign 64\n"
         "    .globl tasven_assets_blob_start\n"
         "    .hidden tasven_assets_blob_start\n"
         "    .type tasven_assets_blob_start, %object\n"
         "tasven_assets_blob_start:\n"
         "    .incbin \"" + quoted + "\"\n"
         "    .globl tasven_assets_blob_end\n"
         "    .hidden tasven_assets_blob_end\n"
         "tasven_assets_blob_end:\n"
         "    .size tasven_assets_blob_start, tasven_assets_blob_end - tasven_assets_blob_start\n"
         "    .section .note.GNU-stack,\"\",%progbits\n";
}

// Writes `content` unless the file already holds exactly that, so its timestamp only moves
// when something changed. The temp file and rename keep a half-written output from ever
// looking complete to the next build.
bool write_if_changed(const fs::path& path, const std::string& content) {
  std::error_code ec;
  if (fs::exists(path, ec) && fs::file_size(path, ec) == content.size() && !ec) {
    try {
      if (read_file(path) == content) return false;
    } catch (const std::exception&) {
      // Unreadable: fall through and replace it.
    }
  }
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) die("cannot write " + temp.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) die("cannot write " + temp.string());
  }
  fs::rename(temp, path, ec);
  if (ec) die("cannot rename " + temp.string() + " to " + path.string() + ": " + ec.message());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: pack_assets <dist folder> <blob out> <index .cpp out> <.S out> "
                 "<brotli quality 0-11>\n");
    return 2;
  }
  fs::path dist = fs::absolute(argv[1]).lexically_normal();
  if (!dist.has_filename()) dist = dist.parent_path();  // "dist/" -> "dist"
  const fs::path blob_path = argv[2], index_path = argv[3], asm_path = argv[4];
  char* end = nullptr;
  long quality = std::strtol(argv[5], &end, 10);
  if (end == argv[5] || *end != '\0' || quality < BROTLI_MIN_QUALITY ||
      quality > BROTLI_MAX_QUALITY) {
    die(std::string("Brotli quality must be a number from 0 to 11, not \"") + argv[5] + "\"");
  }
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) die(dist.string() + " is not a folder");

  auto started = std::chrono::steady_clock::now();
  std::vector<Item> items = collect(dist);
  compress_all(items, static_cast<int>(quality));

  std::string blob;
  std::uint64_t raw_total = 0;
  for (const Item& item : items) {
    blob += item.compressed;
    raw_total += item.raw.size();
  }
  bool changed = write_if_changed(blob_path, blob);
  changed |= write_if_changed(index_path, generate_index(items, blob.size()));
  changed |= write_if_changed(asm_path, generate_asm(blob_path));

  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("pack_assets: %zu files, %llu -> %zu bytes (Brotli quality %ld) in %.1f s%s\n",
              items.size(), static_cast<unsigned long long>(raw_total), blob.size(), quality,
              seconds, changed ? "" : ", outputs unchanged");
  return 0;
}
