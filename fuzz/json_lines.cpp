// Session files are read line by line through one buffer that refills from the file as it
// goes, so a line can arrive in any number of reads. Whatever the cuts, the values handed
// on must be those of the whole text split at its line feeds: each line that is one JSON
// value, in order, up to the first line that is not UTF-8.
//
// Input: two bytes that choose the cuts, then the file's bytes. The file is delivered
// through a packet socket, one packet per piece (each read returns exactly one), and once
// more as a regular file.
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <simdjson.h>

#include "support/check.h"
#include "support/scratch.h"
#include "workspace/json_lines.h"

namespace {

namespace h = tasven::workspace;

std::vector<std::string> reference_values(std::string_view text) {
  std::vector<std::string> out;
  static simdjson::dom::parser parser;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t nl = text.find('\n', begin);
    bool last = nl == std::string_view::npos;
    std::string_view line = text.substr(begin, last ? std::string_view::npos : nl - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!simdjson::validate_utf8(line.data(), line.size())) break;
    simdjson::padded_string padded(line);
    simdjson::dom::element value;
    if (parser.parse(padded).get(value) == simdjson::SUCCESS) out.push_back(simdjson::minify(value));
    if (last) break;
    begin = nl + 1;
  }
  return out;
}

std::vector<std::string> read_values(int fd, h::ReadScratch& scratch) {
  std::vector<std::string> out;
  h::for_each_json_line(fd, scratch, [&](simdjson::dom::element v) { out.push_back(simdjson::minify(v)); });
  return out;
}

std::string joined(const std::vector<std::string>& values) {
  std::string out;
  for (const auto& v : values) out += "  " + v + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tasven::fuzz::shown;
  if (size < 2) return 0;
  const unsigned seed = data[0] | (data[1] << 8);
  const std::string_view text = tasven::fuzz::as_text(data + 2, size - 2);
  const std::vector<std::string> expected = reference_values(text);

  // One scratch for every input, as one scan shares it between files.
  static h::ReadScratch scratch;

  // At most kPieces packets, all sent before the reading starts: they fit in the socket's
  // buffer, so no writer thread is needed.
  constexpr size_t kPieces = 128;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
  std::minstd_rand cuts(seed);
  const size_t longest = 1 + seed % 97;
  for (size_t at = 0, piece = 1; at < text.size(); ++piece) {
    size_t n = piece == kPieces ? text.size() - at : std::min(text.size() - at, 1 + cuts() % longest);
    if (::send(sv[1], text.data() + at, n, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(n)) std::abort();
    at += n;
  }
  ::close(sv[1]);
  const std::vector<std::string> pieces = read_values(sv[0], scratch);
  ::close(sv[0]);
  FUZZ_CHECK(pieces == expected, "values differ when the text arrives in pieces (seed " + std::to_string(seed) +
                                     ") " + shown(text) + "\n read:\n" + joined(pieces) + " expected:\n" + joined(expected));

  static const auto file = tasven::fuzz::scratch_folder() / "session.jsonl";
  tasven::fuzz::put_fresh_file(file, text);
  struct stat st {};
  auto fd = h::open_regular_file(file.string(), st);
  FUZZ_CHECK(fd.has_value(), "the written file does not open");
  const std::vector<std::string> whole = read_values(*fd, scratch);
  ::close(*fd);
  FUZZ_CHECK(whole == expected, "values differ when read from a file " + shown(text) + "\n read:\n" + joined(whole) +
                                    " expected:\n" + joined(expected));
  return 0;
}
