// The session-history scan over a generated store: 10,000 Claude Code session files in 500
// project folders (the 30 newest of 2-5 MB each, the rest small), plus Codex and Gemini
// trees, then the same with 100,000 Claude files. Prints the total scan time, the time to
// pick the 30 newest files (from the index kept since the last scan; listed anew, as in the
// first scan of a process; after one file changed), the parse throughput of the 30 kept
// files, the floor under a full pick (the same folders listed by one thread, no file's
// metadata read), and a straightforward reference (every file read line by line with
// nlohmann::json) in the same run, with a warm and, where the system lets us drop it, a
// cold page cache. Asserts nothing.
//
//   history_scan [--keep]    (--keep leaves the generated store in place)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "workspace/dir_reader.h"
#include "workspace/history_scan.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tasven::workspace::collect_candidates;
using tasven::workspace::forget_history_index;
using tasven::workspace::forget_read_records;
using tasven::workspace::read_candidates;
using tasven::workspace::scan_native_sessions;

constexpr int kProjects = 500;
// These files get the newest times in the store, so a pick of the 30 newest is expected to keep
// exactly them. Changing the count shifts what the parse figures measure.
constexpr int kBigFiles = 30;
constexpr int kSmallCodex = 1000;
constexpr int kSmallGemini = 500;
// File times are set relative to this point: big Claude files at or after it, small Claude files
// at least one day before, Codex at least two and Gemini at least three.
constexpr int64_t kBaseTime = 1'700'000'000;  // seconds

// The fixed seed makes sizes, text and times repeat between runs. The generators share this one
// sequence, so adding or reordering a draw changes everything generated after it.
std::mt19937_64 rng(42);
// Gives 0 to n - 1; n must not be zero, since it is the divisor.
size_t below(size_t n) { return static_cast<size_t>(rng() % n); }

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void set_mtime(const fs::path& p, int64_t seconds) {
  // UTIME_OMIT leaves the access time alone. The random nanoseconds spread out files that share a
  // second.
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, static_cast<long>(below(1000000000))}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

void write_file(const fs::path& p, const std::string& content, int64_t mtime) {
  // The temporary stream is closed at the end of this statement. Were it still open in set_mtime,
  // a later flush would replace the time set there.
  std::ofstream(p, std::ios::binary) << content;
  set_mtime(p, mtime);
}

// Text as agents write it: words, code, quotes, line breaks and some non-ASCII.
std::string prose(size_t bytes) {
  // Quotes, tabs and real line breaks are here to make the JSON writer escape them and the parser
  // undo it. Since dump escapes line breaks, a record still takes one line.
  static const char* words[] = {"the", "build", "fails", "because", "main.cpp:42:", "error:", "\"quoted\"", "é",
                                "日本", "std::vector<int>", "{", "}", "\\n", "\tindent", "return", "0;", "\n"};
  std::string out;
  // Whole words are added, so the text may run a few bytes past the request; a request of 0 gives
  // an empty text.
  while (out.size() < bytes) {
    out += words[below(std::size(words))];
    out += ' ';
  }
  return out;
}

// Builds one record, its kind chosen by i: 0, 6, 12 are short user prompts, other even numbers are
// tool results, odd numbers are assistant turns with a tool call. Tool results take the full
// text_bytes and so carry most of a session's bytes.
nlohmann::json claude_line(const std::string& sid, size_t text_bytes, int i) {
  const bool user = i % 2 == 0;
  nlohmann::json content;
  if (user && i % 6 == 0) {
    content = prose(std::min<size_t>(text_bytes, 400));
  } else if (user) {
    content = nlohmann::json::array({{{"type", "tool_result"}, {"tool_use_id", "toolu_" + std::to_string(i)},
                                      {"content", prose(text_bytes)}}});
  } else {
    content = nlohmann::json::array({{{"type", "text"}, {"text", prose(text_bytes / 4)}},
                                     {{"type", "tool_use"}, {"id", "toolu_" + std::to_string(i + 1)},
                                      {"name", "Bash"}, {"input", {{"command", "make -j8 2>&1 | tail -50"}}}}});
  }
  // nlohmann::json keeps its keys sorted, so the written order is not the one seen here: cwd comes
  // first, and type follows the whole message. A reader has to get past the long content before it
  // meets the type.
  return {{"parentUuid", "a1b2c3d4-" + std::to_string(i)},
          {"isSidechain", false},
          {"userType", "external"},
          {"cwd", "/home/dev/projects/app"},
          {"sessionId", sid},
          {"version", "1.0.0"},
          {"type", user ? "user" : "assistant"},
          {"message", {{"role", user ? "user" : "assistant"}, {"content", content}}},
          {"uuid", "e5f6-" + std::to_string(i)},
          {"timestamp", "2025-01-02T03:04:05.678Z"}};
}

std::string claude_session(const std::string& sid, size_t target_bytes, size_t line_bytes) {
  std::string out;
  // Stops at the first whole line that reaches the target, so a session is somewhat larger than
  // asked but never ends in a cut line. Counting from 0 makes it open with a user prompt.
  for (int i = 0; out.size() < target_bytes; ++i) {
    // Varies the text size around line_bytes: 12000 gives 6000 to 17999.
    size_t n = line_bytes / 2 + below(line_bytes);
    out += claude_line(sid, n, i).dump() + "\n";
  }
  return out;
}

struct Store {
  fs::path home;
  uint64_t big_bytes = 0;
  size_t claude_files = 0;
};

void add_small_claude_files(Store& s, size_t count, size_t first_index) {
  // The text is built once and written to every small file; their names and times are what differ.
  const std::string small = claude_session("small", 1500, 300);
  for (size_t i = 0; i < count; ++i) {
    // Numbering goes on from first_index so that a second call adds files instead of overwriting.
    // The first call uses 0 to 9969, the second starts at 10,000.
    size_t n = first_index + i;
    fs::path dir = s.home / ".claude/projects" / ("-home-dev-project" + std::to_string(n % kProjects));
    fs::create_directories(dir);
    write_file(dir / ("0000" + std::to_string(n) + "-aaaa-bbbb-cccc-dddddddddddd.jsonl"), small,
               kBaseTime - 86400 - static_cast<int64_t>(below(86400 * 300)));
  }
  s.claude_files += count;
}

Store generate(const fs::path& root, size_t claude_files) {
  Store s{root / "home"};
  std::printf("generating %zu Claude files (%d of 2-5 MB), %d Codex and %d Gemini files in %s ...\n", claude_files,
              kBigFiles, kSmallCodex, kSmallGemini, root.c_str());
  std::fflush(stdout);
  for (int i = 0; i < kBigFiles; ++i) {
    // With 30 files, i * 7 stays below 500 (29 gives 203), so the big files land in 30 different
    // folders.
    fs::path dir = s.home / ".claude/projects" / ("-home-dev-project" + std::to_string(i * 7 % kProjects));
    fs::create_directories(dir);
    std::string sid = "big-" + std::to_string(i);
    std::string text = claude_session(sid, (2 + below(4)) * 1000 * 1000, 12000);
    s.big_bytes += text.size();
    write_file(dir / (sid + ".jsonl"), text, kBaseTime + i);
  }
  s.claude_files += kBigFiles;
  // The subtraction is unsigned, so claude_files must be at least kBigFiles or the count wraps to
  // a huge number.
  add_small_claude_files(s, claude_files - kBigFiles, 0);
  const std::string codex =
      R"({"type":"session_meta","payload":{"id":"c","cwd":"/w"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}})"
      "\n";
  for (int i = 0; i < kSmallCodex; ++i) {
    // Year, month and day folders put the files four levels down, the depth list_stores uses for
    // this store. For example, i = 13 goes to 2024/2/14.
    fs::path dir = s.home / ".codex/sessions/2024" / std::to_string(1 + i % 12) / std::to_string(1 + i % 28);
    fs::create_directories(dir);
    write_file(dir / ("rollout-" + std::to_string(i) + ".jsonl"), codex, kBaseTime - 86400 * 2 - i);
  }
  const std::string gemini = R"({"sessionId":"g","type":"user","content":[{"text":"hi"}]})"
                             "\n";
  for (int i = 0; i < kSmallGemini; ++i) {
    fs::path dir = s.home / ".gemini/tmp" / ("proj" + std::to_string(i % 50)) / "chats";
    fs::create_directories(dir);
    write_file(dir / ("session-" + std::to_string(i) + ".jsonl"), gemini, kBaseTime - 86400 * 3 - i);
  }
  return s;
}

// Whether the kernel let us drop the page cache (root outside a restricted container).
bool drop_caches() {
  ::sync();
  // The sync beforehand matters because the kernel drops clean pages only; freshly generated files
  // would otherwise stay cached. Writing 3 also drops cached folder entries and inodes, so
  // listings start cold too.
  int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, "3", 1) == 1;
  ::close(fd);
  return ok;
}

// Sorts its own copy and needs at least one value; for an even count it takes the upper of the two
// middle ones.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The straightforward way: every session file, every line through nlohmann::json.
struct Reference {
  double ms = 0;
  uint64_t bytes = 0;
  size_t files = 0;
};

Reference reference_scan(const fs::path& home) {
  Reference r;
  auto t = Clock::now();
  size_t lines = 0;
  for (const char* store : {".claude/projects", ".codex/sessions", ".gemini/tmp"}) {
    for (const auto& e : fs::recursive_directory_iterator(home / store)) {
      if (!e.is_regular_file() || e.path().extension() != ".jsonl") continue;
      ++r.files;
      r.bytes += e.file_size();
      std::ifstream in(e.path());
      std::string line;
      while (std::getline(in, line)) {
        // With exceptions turned off, a malformed line yields a discarded value and the scan goes
        // on.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded()) ++lines;
      }
    }
  }
  r.ms = ms_since(t);
  if (lines == 0) std::printf("(reference read no lines)\n");
  return r;
}

// The floor under the pick: the store folders listed to the same depths, names only.
size_t list_names(tasven::workspace::DirReader& dir, int depth) {
  using tasven::workspace::EntryKind;
  // Depth counts folder levels including this one: at 1, files are counted and subfolders skipped.
  // A subfolder that cannot be opened adds nothing.
  size_t n = 0;
  while (auto e = dir.next()) {
    if (e->kind == EntryKind::File) {
      n += e->name.ends_with(".jsonl");
    } else if (e->kind == EntryKind::Folder && depth > 1) {
      tasven::workspace::DirReader sub;
      if (sub.open_below(dir, e->name)) n += list_names(sub, depth - 1);
    }
  }
  return n;
}

size_t list_stores(const fs::path& home) {
  size_t n = 0;
  // The depths mirror the layout made by generate: project/file, year/month/day/file and
  // project/chats/file.
  for (auto [store, depth] : {std::pair{".claude/projects", 2}, {".codex/sessions", 4}, {".gemini/tmp", 3}}) {
    tasven::workspace::DirReader dir;
    if (dir.open(home / store)) n += list_names(dir, depth);
  }
  return n;
}

// measure and cold fill this by position, so a change of field order must be made there too. Zero
// in read_one_ms, first_pick_ms or list_ms means not measured, and print leaves that part out.
struct Figures {
  double scan_ms, pick_ms, read_ms, read_one_ms, list_ms, first_pick_ms, changed_pick_ms;
  uint64_t kept_bytes;
  size_t listed, seen;
};

Figures measure(const Store& s, int runs) {
  std::vector<double> scan, pick, read, read_one, listing, first_pick, changed_pick;
  // Must match the name add_small_claude_files builds for index 1; otherwise the append below
  // would create a new file instead of growing one.
  const fs::path changing = s.home / ".claude/projects/-home-dev-project1/00001-aaaa-bbbb-cccc-dddddddddddd.jsonl";
  uint64_t kept_bytes = 0;
  size_t listed = 0;
  uint64_t seen = 0;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    auto list = scan_native_sessions(s.home);
    scan.push_back(ms_since(t));
    listed = list.size();

    t = Clock::now();
    // Comes straight after the full scan, so this pick can use the index that scan left behind.
    auto kept = collect_candidates(s.home, &seen);
    pick.push_back(ms_since(t));

    kept_bytes = 0;
    for (auto& c : kept) {
      kept_bytes += fs::file_size(c.path);
      c.stamp.reset();  // always read: this figure is the parse
    }
    t = Clock::now();
    auto records = read_candidates(kept, s.home);
    read.push_back(ms_since(t));
    if (records.size() != kept.size()) std::printf("(only %zu of %zu kept files gave a record)\n", records.size(), kept.size());
    t = Clock::now();
    read_candidates(kept, s.home, 1);
    read_one.push_back(ms_since(t));

    t = Clock::now();
    // The count is compared with what the pick met, which shows that both walked the same files
    // and the floor is comparable.
    if (list_stores(s.home) != seen) std::printf("(the listing alone met another number of files)\n");
    listing.push_back(ms_since(t));

    // Makes the next pick list the folders again. That pick also rebuilds the index, which the
    // pick after the append depends on.
    forget_history_index();
    t = Clock::now();
    collect_candidates(s.home);
    first_pick.push_back(ms_since(t));

    // An agent appends to one session file (its time put back, so the same files stay kept).
    struct stat before {};
    ::stat(changing.c_str(), &before);
    std::ofstream(changing, std::ios::app) << "{}\n";
    struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ::utimensat(AT_FDCWD, changing.c_str(), times, 0);
    t = Clock::now();
    collect_candidates(s.home);
    changed_pick.push_back(ms_since(t));
  }
  return {median(scan), median(pick), median(read), median(read_one), median(listing), median(first_pick),
          median(changed_pick), kept_bytes, listed, seen};
}

void print(const char* label, const Figures& f) {
  // Bytes / 1000 / ms equals MB/s: 100,000,000 bytes in 200 ms is 500 MB/s.
  std::printf("  %-26s scan %7.1f ms | pick 30 of %6zu: %6.1f ms | parse %5.1f MB: %6.1f ms = %5.0f MB/s", label,
              f.scan_ms, f.seen, f.pick_ms, f.kept_bytes / 1e6, f.read_ms, f.kept_bytes / 1e3 / f.read_ms);
  if (f.read_one_ms > 0)
    std::printf(" (one thread: %6.1f ms = %5.0f MB/s)", f.read_one_ms, f.kept_bytes / 1e3 / f.read_one_ms);
  std::printf(" | %zu listed\n", f.listed);
  if (f.first_pick_ms > 0)
    std::printf("  %-26s pick %6.1f ms listed anew (first scan of a process) | %6.1f ms after one file grew\n", "",
                f.first_pick_ms, f.changed_pick_ms);
  if (f.list_ms > 0) std::printf("  %-26s names only, one thread: %7.1f ms\n", "listing without metadata", f.list_ms);
}

Figures cold(const Store& s, bool& permitted) {
  // Each part of the measurement starts from an empty cache.
  permitted = drop_caches();
  // The zeroed figures are no measurement; callers check permitted before printing them.
  if (!permitted) return {};
  forget_read_records();  // as in a process that starts
  forget_history_index();
  auto t = Clock::now();
  auto list = scan_native_sessions(s.home);
  double scan_ms = ms_since(t);
  drop_caches();
  // The scan above filled the index again, and without this the pick would not list the folders
  // from disk.
  forget_history_index();
  uint64_t seen = 0;
  t = Clock::now();
  auto kept = collect_candidates(s.home, &seen);
  double pick_ms = ms_since(t);
  uint64_t kept_bytes = 0;
  for (auto& c : kept) {
    kept_bytes += fs::file_size(c.path);
    c.stamp.reset();
  }
  // The pick and the file_size calls have warmed the cache again, so it is emptied before the
  // parse is timed.
  drop_caches();
  t = Clock::now();
  auto records = read_candidates(kept, s.home);
  double read_ms = ms_since(t);
  drop_caches();
  t = Clock::now();
  list_stores(s.home);
  double list_ms = ms_since(t);
  return {scan_ms, pick_ms, read_ms, 0, list_ms, 0, 0, kept_bytes, list.size(), seen};
}

}  // namespace

int main(int argc, char** argv) {
  bool keep = argc > 1 && std::string(argv[1]) == "--keep";
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the X characters in place, so pattern holds the real folder path afterwards.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tasven-history-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  Store store = generate(root, 10'000);
  ::setenv("HOME", store.home.c_str(), 1);  // tools.json is looked up there (and absent)

  std::printf("\nhistory scan, 10,000 Claude files (30 kept: %.1f MB)\n", store.big_bytes / 1e6);
  bool permitted = false;
  // Runs ahead of the warm measurement, which reuses the records and index that the cold one
  // clears.
  Figures cold10 = cold(store, permitted);
  if (permitted)
    print("cold cache", cold10);
  else
    std::printf("  cold cache: not measured (dropping the page cache is not permitted here)\n");
  Figures warm10 = measure(store, 7);
  print("warm cache (median of 7)", warm10);

  Reference ref = reference_scan(store.home);  // warm: the files were just read
  std::printf("  reference, warm: every file (%zu, %.1f MB) line by line with nlohmann::json: %.1f ms = %.0f MB/s\n",
              ref.files, ref.bytes / 1e6, ref.ms, ref.bytes / 1e3 / ref.ms);

  std::printf("\nadding 90,000 small Claude files ...\n");
  std::fflush(stdout);
  add_small_claude_files(store, 90'000, 10'000);
  std::printf("history scan, 100,000 Claude files\n");
  Figures cold100 = cold(store, permitted);
  if (permitted) print("cold cache", cold100);
  Figures warm100 = measure(store, 7);
  print("warm cache (median of 7)", warm100);
  std::printf("\n10,000 -> 100,000 files, warm: scan %+.1f ms, pick %+.1f ms, listing without metadata %+.1f ms\n",
              warm100.scan_ms - warm10.scan_ms, warm100.pick_ms - warm10.pick_ms, warm100.list_ms - warm10.list_ms);
  std::printf("10,000 -> 100,000 files, warm: pick listed anew %+.1f ms, pick after one file grew %+.1f ms\n",
              warm100.first_pick_ms - warm10.first_pick_ms, warm100.changed_pick_ms - warm10.changed_pick_ms);
  if (permitted)
    std::printf("10,000 -> 100,000 files, cold: scan %+.1f ms, pick %+.1f ms, listing without metadata %+.1f ms\n",
                cold100.scan_ms - cold10.scan_ms, cold100.pick_ms - cold10.pick_ms, cold100.list_ms - cold10.list_ms);

  if (keep) {
    std::printf("store kept in %s\n", root.c_str());
  } else {
    std::error_code ec;
    // The error code form does not throw, so a failed clean-up leaves files behind without
    // changing the exit status.
    fs::remove_all(root, ec);
  }
  return 0;
}
