/*
 * Reads the manifest file, checks it strictly and prints a report on the servers it records. The
 * text passes through three stages: reading with a UTF-8 check, JSON parsing followed by a field
 * by field schema check, and printing. Schema mismatches travel as a SchemaError exception inside
 * the checking code and leave parse_mcp_manifest() as an ordinary failure. Clock, process probe
 * and streams are parameters of write_mcp_status_report(); run_mcp_status_report() supplies the
 * real clock, path and probe.
 */
#include "server/mcp_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "base/args.h"
#include "util/escapes.h"
#include "util/strict_json.h"

namespace tasven::server {

namespace fs = std::filesystem;
using nlohmann::json;

// Shows at most two units and drops the rest without rounding. Hours are the largest unit: 3600
// gives "1h0m" and 90000 gives "25h0m".
std::string format_age(uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + "s";
  if (seconds < 3600) return std::to_string(seconds / 60) + "m" + std::to_string(seconds % 60) + "s";
  return std::to_string(seconds / 3600) + "h" + std::to_string(seconds % 3600 / 60) + "m";
}

namespace {

// ---- Checking the document against the manifest records --------------------------------

struct SchemaError {
  std::string text;
};

std::string join_path(const std::string& where, std::string_view key) {
  // The document's root has an empty `where`, so its fields appear without a leading dot: "pid",
  // but "panes[2].port" further down.
  return where.empty() ? std::string(key) : where + "." + std::string(key);
}

[[noreturn]] void invalid_type(const json& v, std::string_view expected, const std::string& path) {
  throw SchemaError{"invalid type: " + base::describe_json_value(v) + ", expected " + std::string(expected) + " for `" +
                    path + "`"};
}

// A whole number from 0 to `max`; 3.0 and -1 are refused.
uint64_t read_unsigned(const json& v, uint64_t max, std::string_view type_name, const std::string& path) {
  bool in_range = false;
  // Asked first because is_number_integer() is true for unsigned values as well; values above the
  // int64_t range must be read as unsigned.
  if (v.is_number_unsigned()) {
    in_range = v.get<uint64_t>() <= max;
  } else if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    // The sign is tested before the cast: -1 would turn into 2^64 - 1 and pass as a valid u64.
    in_range = n >= 0 && static_cast<uint64_t>(n) <= max;
  } else {
    invalid_type(v, type_name, path);
  }
  if (!in_range) {
    throw SchemaError{"invalid value: " + base::describe_json_value(v) + ", expected " + std::string(type_name) +
                      " for `" + path + "`"};
  }
  return v.is_number_unsigned() ? v.get<uint64_t>() : static_cast<uint64_t>(v.get<int64_t>());
}

// One JSON object being read into a record; `where` names it in messages.
class Fields {
 public:
  // Keeps a reference to the object, so the parsed document must outlive the reader.
  Fields(const json& object, std::string where) : object_(object), where_(std::move(where)) {}

  // Null pointer only when the key is absent; a key holding null gives a pointer to a null value,
  // which the caller has to tell apart.
  const json* optional(std::string_view key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  const json& required(std::string_view key) const {
    if (const json* v = optional(key)) return *v;
    std::string text = "missing field `" + std::string(key) + "`";
    // For a pane without a port the text reads "missing field `port` in `panes[2]`"; at the root
    // the last part is left out.
    if (!where_.empty()) text += " in `" + where_ + "`";
    throw SchemaError{text};
  }
  std::string text(std::string_view key) const {
    const json& v = required(key);
    if (!v.is_string()) invalid_type(v, "a string", path(key));
    return v.get<std::string>();
  }
  uint16_t u16(std::string_view key) const {
    // The narrowing cast loses nothing, since read_unsigned() has refused everything above the
    // type's maximum.
    return static_cast<uint16_t>(read_unsigned(required(key), std::numeric_limits<uint16_t>::max(), "u16", path(key)));
  }
  uint32_t u32(std::string_view key) const {
    return static_cast<uint32_t>(read_unsigned(required(key), std::numeric_limits<uint32_t>::max(), "u32", path(key)));
  }
  uint64_t u64(std::string_view key) const {
    return read_unsigned(required(key), std::numeric_limits<uint64_t>::max(), "u64", path(key));
  }
  std::string path(std::string_view key) const { return join_path(where_, key); }

 private:
  const json& object_;
  std::string where_;
};

const json& expect_object(const json& v, const std::string& path) {
  if (!v.is_object()) invalid_type(v, "an object", path);
  return v;
}

EndpointRead read_endpoint(const json& v, const std::string& where) {
  // The type is checked before any lookup: in a value that is not an object no key is ever found,
  // and the message would wrongly speak of a missing field.
  Fields f(expect_object(v, where), where);
  // Braces evaluate their items from left to right, so with several bad fields the first one in
  // this order is reported.
  return EndpointRead{f.text("url"), f.u16("port"), f.u64("started_at")};
}

PaneEntryRead read_pane(const json& v, const std::string& where) {
  Fields f(expect_object(v, where), where);
  return PaneEntryRead{f.text("pane_id"), f.text("url"), f.u16("port"), f.u64("started_at")};
}

ManifestRead read_manifest(const json& doc) {
  if (!doc.is_object()) {
    throw SchemaError{"invalid type: " + base::describe_json_value(doc) + ", expected a manifest object"};
  }
  Fields f(doc, "");
  ManifestRead m;
  m.pid = f.u32("pid");
  m.written_at = f.u64("written_at");
  if (const json* anon = f.optional("anonymous"); anon && !anon->is_null()) {
    // read_endpoint() checks for an object too; this earlier test is there for its message, which
    // says that null is also accepted.
    if (!anon->is_object()) invalid_type(*anon, "an object or null", "anonymous");
    m.anonymous = read_endpoint(*anon, "anonymous");
  }
  // Unlike "anonymous", the list must be present and may not be null; an empty list is fine.
  const json& panes = f.required("panes");
  if (!panes.is_array()) invalid_type(panes, "a list", "panes");
  m.panes.reserve(panes.size());
  for (size_t i = 0; i < panes.size(); ++i) {
    m.panes.push_back(read_pane(panes[i], "panes[" + std::to_string(i) + "]"));
  }
  return m;
}

// ---- Reading the file --------------------------------------------------------------------

// Offset of the first byte that does not belong to a well-formed UTF-8 sequence (no
// overlong forms, no surrogates, nothing above U+10FFFF), or npos.
size_t invalid_utf8_offset(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // Lead bytes outside these three ranges are refused: 80 to BF only continue a sequence, C0 and
    // C1 could only begin overlong forms, and F5 upwards would exceed U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // The narrowed second byte excludes what the lead byte alone cannot: overlong forms after E0
      // and F0, surrogates after ED, values above U+10FFFF after F4. ED A0 80 would be U+D800; A0
      // is above 9F, so the offset of ED is returned.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    // A sequence cut off by the end of the text. This must come before the reads of the following
    // bytes, which would otherwise run past the end.
    if (s.size() - i < len) return i;
    auto c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return i;
    for (size_t k = 2; k < len; ++k) {
      auto ck = static_cast<unsigned char>(s[i + k]);
      if (ck < 0x80 || ck > 0xBF) return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

// The file's text; none when nothing is at the path. Anything that is not a regular file
// is refused: a FIFO would block the report forever and a device may never end.
Expected<std::optional<std::string>> read_manifest_text(const fs::path& path) {
  struct stat st {};
  // stat() follows symbolic links, so a dangling link also counts as nothing there.
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>{};

  auto failure = [&](const std::string& why) { return fail("cannot read " + path.string() + ": " + why); };
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the type check
  // below is reached; O_NOCTTY keeps a terminal at this path from becoming the controlling one.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return failure(platform::last_os_error());
  // Asks again through the descriptor: the path may have been replaced since stat(), and the type
  // that counts is that of the file about to be read.
  if (::fstat(fd.get(), &st) != 0) return failure(platform::last_os_error());
  // Opening a directory for reading succeeds, so it is refused here with the system's own text for
  // it.
  if (S_ISDIR(st.st_mode)) return failure(platform::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return failure("not a regular file");

  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(platform::last_os_error());
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  // Checked on the whole text, not per buffer, because a character may be split between two reads.
  if (size_t bad = invalid_utf8_offset(text); bad != std::string_view::npos) {
    return failure("the file is not valid UTF-8 text (invalid byte at offset " + std::to_string(bad) + ")");
  }
  return std::optional<std::string>(std::move(text));
}

// ---- The report ----------------------------------------------------------------------------

uint64_t age_since(uint64_t now, uint64_t then) { return then > now ? 0 : now - then; }

// An age of 125 becomes "125s  (2m5s)".
std::string age_text(uint64_t age) { return std::to_string(age) + "s  (" + format_age(age) + ")"; }

// Texts from the manifest go to the user's terminal: escaped, so that a file anyone could
// have written cannot send the terminal sequences (retitle it, clear it, answer back).
std::string shown(std::string_view text) { return util::escape_control_characters(text, false); }

void write_endpoint(std::ostream& out, const std::string& url, uint16_t port, uint64_t age) {
  out << "  URL          " << shown(url) << '\n';
  out << "  Port         " << port << '\n';
  out << "  Up for       " << age_text(age) << '\n';
}

void write_no_manifest(std::ostream& out) {
  out << "\n"
         "(no manifest found)\n"
         "\n"
         "This means either:\n"
         "  - Tasven CLI isn't currently running, OR\n"
         "  - It's running but hasn't spawned any MCP server yet\n"
         "    (no multi-agent tab has been opened in this session).\n";
}

// Takes the manifest by value because it sorts the panes in place.
void write_manifest_report(std::ostream& out, ManifestRead m, uint64_t now, bool alive) {
  out << '\n';
  out << "  PID            " << m.pid << "  (" << (alive ? "alive" : "DEAD — manifest is stale") << ")\n";
  out << "  Manifest age   " << age_text(age_since(now, m.written_at)) << '\n';
  out << '\n';

  if (m.anonymous) {
    out << "Anonymous server (used by codex/gemini global injection):\n";
    write_endpoint(out, m.anonymous->url, m.anonymous->port, age_since(now, m.anonymous->started_at));
  } else {
    out << "Anonymous server: (not spawned — pure-Claude session)\n";
  }
  out << '\n';

  if (m.panes.empty()) {
    out << "Per-pane servers: (none)\n";
  } else {
    out << "Per-pane servers (" << m.panes.size() << "):\n";
    // std::string compares as unsigned bytes, so "pane-10" comes before "pane-2".
    std::stable_sort(m.panes.begin(), m.panes.end(),
                     [](const PaneEntryRead& a, const PaneEntryRead& b) { return a.pane_id < b.pane_id; });
    // The sort is stable, so entries with the same pane_id keep the manifest's order.
    for (const PaneEntryRead& p : m.panes) {
      out << '\n';
      out << "  pane_id      " << shown(p.pane_id) << '\n';
      write_endpoint(out, p.url, p.port, age_since(now, p.started_at));
    }
  }
  out << '\n';

  if (!alive) {
    out << "Note: Tasven CLI process " << m.pid << " is not running. The endpoints above \n";
    out << "are stale — restart Tasven CLI and reopen your multi-agent tabs.\n";
  }
}

}  // namespace

Expected<ManifestRead> parse_mcp_manifest(std::string_view text) {
  auto doc = util::parse_json_strict(text);
  if (!doc) return fail(doc.error());
  // SchemaError is not derived from std::exception, so it has to be caught by its own type here.
  try {
    return read_manifest(*doc);
  } catch (const SchemaError& e) {
    return fail(e.text);
  }
}

// Returns 1 only when the file exists but cannot be read as text. A missing or malformed manifest
// is a finding of the report itself, printed to `out` with status 0.
int write_mcp_status_report(const fs::path& manifest, std::optional<uint64_t> now, ProcessProbe alive,
                            std::ostream& out, std::ostream& err) {
  out << "Tasven CLI — MCP server status\n";
  out << "Manifest: " << manifest.string() << '\n';

  auto text = read_manifest_text(manifest);
  if (!text) {
    // Flushed before the error is written, so that the heading comes first when both streams go to
    // the same terminal.
    out.flush();
    err << "Error: " << text.error() << '\n';
    err.flush();
    return 1;
  }
  if (!text->has_value()) {
    write_no_manifest(out);
    out.flush();
    return 0;
  }

  auto parsed = parse_mcp_manifest(**text);
  if (!parsed) {
    // The error text is escaped as well, since it can quote parts of the file.
    out << "\nERROR: manifest is corrupt or schema-mismatched: " << shown(parsed.error()) << '\n';
    out << "Raw contents:\n" << util::escape_control_characters(**text, true) << '\n';
    out.flush();
    return 0;
  }

  ManifestRead& m = *parsed;
  bool running = alive(m.pid);
  // Without a usable clock, ages are counted up to the moment of writing: with written_at 1000 and
  // started_at 940, the manifest's age is 0s and the server's 60s.
  uint64_t now_or_written = now.value_or(m.written_at);
  write_manifest_report(out, std::move(m), now_or_written, running);
  out.flush();
  return 0;
}

int run_mcp_status_report(std::ostream& out, std::ostream& err) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  std::optional<uint64_t> now;
  // A negative count cast to unsigned would become an enormous time and give absurd ages, so `now`
  // stays empty instead.
  if (since_epoch.count() >= 0) {
    now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  }
  return write_mcp_status_report(mcp_state_path(), now, platform::process_runs_this_program, out, err);
}

}  // namespace tasven::server
