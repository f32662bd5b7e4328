// The folder listing behind the Explorer at 5,000, 50,000 and 200,000 entries: a generated
// folder of files (some with non-ASCII names), subfolders and links in a temporary folder.
// For each size prints the time of `list_directory` alone, of the answer built from it (the
// JSON value the command hands on), of that value written out as text (what crosses the
// page bridge), and the peak growth of resident memory over the whole command with the bytes
// per entry. Each size runs three times; the best time and the highest peak are printed.
// Figures only: nothing here is asserted. Build with -DCMAKE_BUILD_TYPE=Release.
//
//   listing_bench [--keep]      (--keep leaves the generated folders in place)
//   listing_bench --dir PATH    (the same figures for one existing folder, e.g. under strace -c)
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "workspace/listing.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

uint64_t status_field(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(f, line))
    if (line.compare(0, n, key) == 0) return std::strtoull(line.c_str() + n, nullptr, 10) * 1024;
  return 0;
}

// One in 20 entries a folder, one in 50 a link, three in 8 with a non-ASCII name; files
// hold 0-4095 bytes so that sizes differ.
void populate(const fs::path& dir, int n) {
  fs::create_directories(dir);
  static const char* stems[] = {"main", "Report", "notes", "Ärger", "日本語", "build", "README", "σίσυφος"};
  static const char* exts[] = {".txt", ".cpp", ".md", ".json", ".png", ""};
  std::string buf(4096, 'x');
  for (int i = 0; i < n; ++i) {
    const char* stem = stems[(i * 5) % std::size(stems)];
    std::string name = std::string(stem) + "_" + std::to_string(i) + exts[i % std::size(exts)];
    const fs::path p = dir / name;
    if (i % 20 == 0) {
      fs::create_directory(p);
    } else if (i % 50 == 1) {
      fs::create_symlink("..", p);
    } else {
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) continue;
      ssize_t ignored = ::write(fd, buf.data(), static_cast<size_t>(i * 131 % 4096));
      (void)ignored;
      ::close(fd);
    }
  }
}

struct Run {
  double list_ms = 0, json_ms = 0, text_ms = 0;
  uint64_t peak_growth = 0;
  size_t rows = 0, text_bytes = 0;
};

Run run_once(const std::string& path) {
  ::malloc_trim(0);
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // restart VmHWM from here
  const uint64_t base = status_field("VmRSS:");
  Run r;
  auto t0 = Clock::now();
  auto listed = tasven::workspace::list_directory(path);
  r.list_ms = ms_since(t0);
  if (!listed) {
    std::fprintf(stderr, "list_directory failed: %s\n", listed.error().c_str());
    std::exit(1);
  }
  r.rows = listed->size();
  auto t1 = Clock::now();
  auto value = tasven::workspace::to_json(std::move(*listed));
  r.json_ms = ms_since(t1);
  auto t2 = Clock::now();
  std::string text = value.dump();
  r.text_ms = ms_since(t2);
  r.text_bytes = text.size();
  const uint64_t hwm = status_field("VmHWM:");
  r.peak_growth = hwm > base ? hwm - base : 0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const bool keep = argc > 1 && std::strcmp(argv[1], "--keep") == 0;
  if (argc > 2 && std::strcmp(argv[1], "--dir") == 0) {
    Run r = run_once(argv[2]);
    std::printf("%zu entries: list %.1f ms  answer value %.1f ms  as text %.1f ms  peak memory %+.1f MiB\n", r.rows,
                r.list_ms, r.json_ms, r.text_ms, r.peak_growth / 1048576.0);
    return 0;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/listing_bench.XXXXXX";
  if (!::mkdtemp(templ.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = templ;
  std::printf("list_directory on generated folders under %s (best of 3; peak = highest VmHWM growth)\n", root.c_str());
  for (int n : {5000, 50000, 200000}) {
    const fs::path dir = root / ("n" + std::to_string(n));
    populate(dir, n);
    Run best;
    best.list_ms = best.json_ms = best.text_ms = 1e300;
    for (int i = 0; i < 3; ++i) {
      Run r = run_once(dir.string());
      best.list_ms = std::min(best.list_ms, r.list_ms);
      best.json_ms = std::min(best.json_ms, r.json_ms);
      best.text_ms = std::min(best.text_ms, r.text_ms);
      best.peak_growth = std::max(best.peak_growth, r.peak_growth);
      best.rows = r.rows;
      best.text_bytes = r.text_bytes;
    }
    const double total = best.list_ms + best.json_ms + best.text_ms;
    std::printf(
        "%7d entries: list %8.1f ms  answer value %7.1f ms  as text %7.1f ms  total %8.1f ms (target < 1000 ms at 200,000)\n"
        "                 peak memory %+7.1f MiB = %5.0f bytes per entry  (answer text %.1f MiB, %zu rows)\n",
        n, best.list_ms, best.json_ms, best.text_ms, total, best.peak_growth / 1048576.0,
        best.rows ? static_cast<double>(best.peak_growth) / static_cast<double>(best.rows) : 0.0,
        best.text_bytes / 1048576.0, best.rows);
    std::fflush(stdout);
  }
  if (!keep) fs::remove_all(root);
  return 0;
}
