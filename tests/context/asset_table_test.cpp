#include "context/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace tasven::context {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using namespace std::string_literals;

std::string brotli(std::string_view raw) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A table built the way the packer builds one, from files held in memory.
class FakeTable {
 public:
  explicit FakeTable(const std::map<std::string, std::string>& files) {
    for (const auto& [key, raw] : files) {  // std::map iterates in bytewise key order
      keys_.push_back(key);
      std::string packed = brotli(raw);
      entries_.push_back({{}, blob_.size(), packed.size(), raw.size()});
      blob_ += packed;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i].key = keys_[i];
  }
  AssetIndex index() const { return {entries_, bytes(blob_)}; }
  std::vector<AssetEntry>& entries() { return entries_; }

 private:
  std::vector<std::string> keys_;
  std::vector<AssetEntry> entries_;
  std::string blob_;
};

const std::map<std::string, std::string> kSite = {
    {"/index.html", "<!doctype html><div id=root></div>"},
    {"/about.html", "<p>about</p>"},
    {"/docs/index.html", "<p>docs</p>"},
    {"/assets/main.js", "export {}"},
    {"/a b.txt", "spaced"},
    {"/wallpapers/default.png", "\x89PNG\r\n\x1a\n...."},
};

TEST(AssetTable, ResolvesRequestPaths) {
  FakeTable table(kSite);
  struct Case {
    std::string_view request;
    std::string_view key;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/assets/main.js", "/assets/main.js"},
      {"/assets/main.js?v=2#top", "/assets/main.js"},
      {"/assets/main.js/", "/assets/main.js"},     // one trailing "/" is dropped ...
      {"/assets/main.js//", "/index.html"},        // ... but only one
      {"/wallpapers/missing.png", "/index.html"},  // a wrong link shows the interface again
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/a%20b.txt", "/a b.txt"},
      {"/assets%2Fmain.js", "/assets/main.js"},
      {"/%61bout", "/about.html"},
      {"/a%zzb", "/index.html"},
      {"//", "/index.html"},
      {"/%", "/index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(resolve_request_path(table.index(), c.request), std::string(c.key));
  }
}

TEST(AssetTable, ResolvesNothingWithoutAnEntryPage) {
  FakeTable table(std::map<std::string, std::string>{{"/assets/main.js", "x"}});
  EXPECT_EQ(resolve_request_path(table.index(), "/assets/main.js"), "/assets/main.js");
  EXPECT_EQ(resolve_request_path(table.index(), "/"), std::nullopt);
  EXPECT_EQ(resolve_request_path(table.index(), "/missing.png"), std::nullopt);
}

TEST(AssetTable, PercentDecodes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},         {"%41%62", "Ab"},    {"100%25", "100%"},
      {"%e2%9c%93", "\u2713"},    {"%4", "%4"},        {"%", "%"},
      {"%zz%4g", "%zz%4g"},       {"%%41", "%A"},      {"a%00b", "a\0b"sv},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(percent_decode(in), out);
  }
}

TEST(AssetTable, FindsExactKeysOnly) {
  FakeTable table(kSite);
  AssetIndex index = table.index();
  for (std::string_view miss : {"/index.htm"sv, "/index.html "sv, "/INDEX.HTML"sv, ""sv, "/"sv,
                                "/docs"sv, "/zzz"sv}) {
    SCOPED_TRACE(miss);
    EXPECT_EQ(find_asset(index, miss), nullptr);
  }
  const AssetEntry* hit = find_asset(index, "/about.html");
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(decompress_asset(compressed_bytes(index, *hit), hit->raw_size), "<p>about</p>");
  EXPECT_EQ(asset_keys(index).size(), kSite.size());
}

// An index that points past the end of its blob (a stale index beside a newer blob) must
// read as a miss, not hand out memory beyond the embedded data.
TEST(AssetTable, EntryOutsideTheBlobIsAMiss) {
  FakeTable table(kSite);
  AssetEntry& last = table.entries().back();
  last.compressed_size += 1;
  EXPECT_EQ(find_asset(table.index(), last.key), nullptr);
  last.compressed_size -= 1;
  last.offset = ~std::uint64_t{0} - 2;
  EXPECT_EQ(find_asset(table.index(), last.key), nullptr);
}

TEST(AssetTable, DecompressesOnlyExactCompleteStreams) {
  std::string raw;
  for (int i = 0; i < 20000; ++i) raw += std::to_string(i * 7919 % 10007) + ",";
  const std::string packed = brotli(raw);
  EXPECT_EQ(decompress_asset(bytes(packed), raw.size()), raw);
  EXPECT_EQ(decompress_asset(bytes(packed)), raw);  // size unknown: the buffer grows
  EXPECT_EQ(decompress_asset(bytes(brotli("")), 0), "");
  EXPECT_EQ(decompress_asset(bytes(brotli(""))), "");

  EXPECT_EQ(decompress_asset(bytes(packed), raw.size() - 1), std::nullopt);
  EXPECT_EQ(decompress_asset(bytes(packed), raw.size() + 1), std::nullopt);
  EXPECT_EQ(decompress_asset(bytes(packed).first(packed.size() - 1)), std::nullopt);
  EXPECT_EQ(decompress_asset(bytes(packed + "x")), std::nullopt);
  EXPECT_EQ(decompress_asset(bytes("not a brotli stream at all")), std::nullopt);
  EXPECT_EQ(decompress_asset({}), std::nullopt);
}

TEST(AssetTable, ContentTypes) {
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
  const std::string wasm = "\0asm\x01\0\0\0"s;
  // A real OpenType header: 18 tables, search range 16 * 16.
  const std::string otf = "OTTO\x00\x12\x01\x00\x00\x04\x00\x20"s;
  const std::string ttf = "\x00\x01\x00\x00\x00\x0b\x00\x80\x00\x03\x00\x30"s;
  const std::string bmp = "BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00"s;
  struct Case {
    std::string_view key;
    std::string head;
    std::string_view type;
  };
  const Case cases[] = {
      // The bytes decide where the format has a signature, whatever the name says.
      {"/wallpapers/default.png", png, "image/png"},
      {"/misnamed.js", png, "image/png"},
      {"/js-dos/emulators/wdosbox.wasm", wasm, "application/wasm"},
      {"/blob", wasm, "application/wasm"},
      {"/a.jpg", "\xff\xd8\xff\xe0\0\x10JFIF"s, "image/jpeg"},
      {"/a.gif", "GIF89a\1\0\1\0", "image/gif"},
      {"/a.webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"/a.bmp", bmp, "image/bmp"},
      {"/favicon.ico", "\0\0\1\0\1\0\x10\x10"s, "image/x-icon"},
      {"/fonts/inter-400.woff2", "wOF2\x00\x01\x00\x00"s, "font/woff2"},
      {"/fonts/old.woff", "wOFFOTTO", "font/woff"},
      {"/fonts/noto-sans-sc-500.otf", otf, "font/otf"},
      {"/fonts/x.ttf", ttf, "font/ttf"},
      {"/v.mp4", "\0\0\0\x20" "ftypisom"s, "video/mp4"},
      {"/v.webm", "\x1a\x45\xdf\xa3\x9f"s, "video/webm"},
      // SVG has no signature of its own and always goes by its name.
      {"/favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"/icons/odd.SVG", png, "image/svg+xml"},
      // Text that merely starts like a weak signature is not taken for it.
      {"/notes.md", "BMP files are bitmaps, see below", "text/markdown"},
      {"/otto.md", "OTTO was here", "text/markdown"},
      {"/w.txt", "wOF2 is the newer format", "text/plain"},
      // By name.
      {"/index.html", "<!doctype html>", "text/html"},
      {"/assets/main-CmdMlxLt.js", "import{a as b}", "text/javascript"},
      {"/assets/MAIN.JS", "", "text/javascript"},
      {"/x.mjs", "export{}", "text/javascript"},
      {"/assets/main.css", ":root{}", "text/css"},
      {"/m.json", "{}", "application/json"},
      {"/js-dos/js-dos.js.map", "{\"version\":3}", "application/json"},
      {"/icons/themes/LICENSES.md", "# Licences", "text/markdown"},
      {"/js-dos/emulators/wdosbox.js.symbols", "0:abort", "application/octet-stream"},
      {"/short.png", "\x89PN", "application/octet-stream"},
      {"/a.b/README", "text", "application/octet-stream"},
      {"/", "", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(content_type_for(c.key, c.head), c.type);
  }
}

// The table compiled into this test program must hold every file of the built interface,
// unchanged, and nothing else.
TEST(EmbeddedAssets, MatchTheBuiltInterfaceByteForByte) {
  const fs::path dist = TASVEN_UI_DIST;
  ASSERT_TRUE(fs::is_directory(dist)) << dist;
  const AssetIndex& index = embedded_assets();

  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string key = "/" + entry.path().lexically_relative(dist).generic_string();
    SCOPED_TRACE(key);
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(in)), {});

    const AssetEntry* found = find_asset(index, key);
    ASSERT_NE(found, nullptr);
    auto compressed = asset_compressed(key);
    ASSERT_TRUE(compressed.has_value());
    EXPECT_EQ(decompress_asset(*compressed, found->raw_size), expected);
    EXPECT_EQ(decompress_asset(*compressed), expected);
  }
  EXPECT_EQ(index.entries.size(), files);
  EXPECT_EQ(embedded_asset_keys().size(), files);

  // Bisection needs strictly increasing keys.
  for (std::size_t i = 1; i < index.entries.size(); ++i) {
    EXPECT_LT(index.entries[i - 1].key, index.entries[i].key);
  }
  EXPECT_EQ(asset_compressed("/no/such/file"), std::nullopt);

  // The pages at the top, the standalone DOS player among them, come from the interface's public files; the
  // player interface that page loads is taken from its npm package at build time.
  for (std::string_view page : {"/index.html"sv, "/favicon.svg"sv, "/arcade.html"sv, "/js-dos/js-dos.js"sv,
                                "/js-dos/js-dos.css"sv, "/js-dos/js-dos.js.map"sv}) {
    EXPECT_NE(find_asset(index, std::string(page)), nullptr) << page;
  }
}

// Checks the signature rules against every real file: a bundle must never be taken for an
// image or a font, and a font or module must be recognised by its bytes.
TEST(EmbeddedAssets, EveryFileGetsTheTypeItsNameSuggests) {
  const AssetIndex& index = embedded_assets();
  ASSERT_NE(find_asset(index, "/index.html"), nullptr) << "the entry page must be packed";
  EXPECT_EQ(resolve_request_path(index, "/"), "/index.html");
  EXPECT_EQ(resolve_request_path(index, "/no/such/image.png"), "/index.html");

  const std::map<std::string_view, std::string_view> by_extension = {
      {"html", "text/html"},  {"js", "text/javascript"}, {"css", "text/css"},
      {"svg", "image/svg+xml"}, {"png", "image/png"},    {"woff2", "font/woff2"},
      {"otf", "font/otf"},    {"wasm", "application/wasm"}, {"map", "application/json"},
  };
  for (const AssetEntry& entry : index.entries) {
    SCOPED_TRACE(entry.key);
    auto dot = entry.key.rfind('.');
    if (dot == std::string_view::npos) continue;
    auto expected = by_extension.find(entry.key.substr(dot + 1));
    if (expected == by_extension.end()) continue;
    auto raw = decompress_asset(compressed_bytes(index, entry), entry.raw_size);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(content_type_for(entry.key, std::string_view(*raw).substr(0, 32)), expected->second);
  }
}


// Any icon set must stand in for any other: every set serves the same 19 drawings, and the
// one painted as a mask in the accent colour draws in the current text colour only.
TEST(EmbeddedAssets, EveryIconSetServesAllItsFiles) {
  const AssetIndex& index = embedded_assets();
  const std::vector<std::string> sets = {"outline", "material", "vscode-icons", "catppuccin-mocha",
                                         "devicon", "fluent",   "symbols",      "tasven"};
  const std::vector<std::string> files = {"folder-closed", "folder-open", "file", "c",  "cpp", "css", "go",
                                          "html",          "java",        "js",   "json", "jsx", "md",  "py",
                                          "rs",            "sh",          "toml", "ts",  "tsx"};
  for (const std::string& set : sets) {
    for (const std::string& file : files) {
      const std::string key = "/icons/themes/" + set + "/" + file + ".svg";
      SCOPED_TRACE(key);
      const AssetEntry* entry = find_asset(index, key);
      ASSERT_NE(entry, nullptr);
      auto raw = decompress_asset(compressed_bytes(index, *entry), entry->raw_size);
      ASSERT_TRUE(raw.has_value());
      EXPECT_TRUE(raw->starts_with("<svg ") && raw->find("</svg>") != std::string::npos);
      EXPECT_EQ(content_type_for(key, std::string_view(*raw).substr(0, 32)), "image/svg+xml");
      if (set == "devicon") {
        EXPECT_EQ(raw->find('#'), std::string::npos) << "a fixed colour in a mask icon";
      }
      if (set == "fluent" && (file.starts_with("folder") || file == "file")) {
        EXPECT_NE(raw->find("#0078D4"), std::string::npos);
      }
    }
  }
  EXPECT_NE(find_asset(index, "/icons/themes/LICENSES.md"), nullptr);
}

}  // namespace
}  // namespace tasven::context
