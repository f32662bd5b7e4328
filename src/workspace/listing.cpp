#include "workspace/listing.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <thread>
#include <type_traits>

#include <unicode/locid.h>
#include <unicode/ucasemap.h>
#include <unicode/unistr.h>

#include "platform/real_path.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "util/file_text.h"
#include "util/utf8.h"
#include "workspace/dir_reader.h"
#include "workspace/path_guard.h"

namespace tasven::workspace {

using workspace::DirReader;
using workspace::EntryKind;

nlohmann::ordered_json to_json(const std::vector<DriveInfo>& drives) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& d : drives) a.push_back({{"path", d.path}, {"label", d.label}, {"kind", d.kind}});
  return a;
}

namespace {

// Built member by member with exact capacities: the initializer-list form copied every value
// twice and let each row's member vector grow.
template <class Entries>
nlohmann::ordered_json rows_json(Entries&& entries) {
  constexpr bool kTake = !std::is_const_v<std::remove_reference_t<Entries>>;
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  auto& rows = a.get_ref<nlohmann::ordered_json::array_t&>();
  rows.reserve(entries.size());
  for (auto& e : entries) {
    nlohmann::ordered_json::object_t row;
    row.reserve(4);
    if constexpr (kTake) {
      row.emplace_back("name", std::move(e.name));
      row.emplace_back("path", std::move(e.path));
    } else {
      row.emplace_back("name", e.name);
      row.emplace_back("path", e.path);
    }
    row.emplace_back("is_dir", e.is_dir);
    row.emplace_back("size", e.size);
    rows.emplace_back(std::move(row));
  }
  return a;
}

}  // namespace

nlohmann::ordered_json to_json(const std::vector<DirEntry>& entries) { return rows_json(entries); }
nlohmann::ordered_json to_json(std::vector<DirEntry>&& entries) {
  nlohmann::ordered_json a = rows_json(entries);
  entries.clear();
  return a;
}

namespace {

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescape_octal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      auto oct = [](char c) { return c >= '0' && c <= '7'; };
      if (oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
        out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool has_hidden_component(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == '/') ++i;
    if (i < rest.size() && rest[i] == '.') return true;
    while (i < rest.size() && rest[i] != '/') ++i;
  }
  return false;
}

bool starts_below(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() + 1 && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

std::string_view last_component(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string current_user() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) return found->pw_name;
  return {};
}

bool is_existing_folder(const std::string& path) {
  struct stat st {};
  return !workspace::has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<MountPoint> parse_mountinfo(std::string_view text) {
  std::vector<MountPoint> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    auto f = workspace::split_pieces(line, ' ');
    // id parent major:minor root mount-point options [optional...] - type source super-options
    if (f.size() < 7) continue;
    auto dash = std::find(f.begin() + 6, f.end(), std::string_view("-"));
    if (dash == f.end() || dash + 1 == f.end()) continue;
    out.push_back(MountPoint{unescape_octal(f[4]), std::string(*(dash + 1))});
  }
  return out;
}

bool is_user_visible_mount(const MountPoint& m, std::string_view home, std::string_view user) {
  static constexpr std::array<std::string_view, 24> kPseudo = {
      "autofs",  "proc",      "sysfs",   "devtmpfs", "devpts",      "cgroup",          "cgroup2",
      "securityfs", "debugfs", "tracefs", "configfs", "fusectl",   "mqueue",          "hugetlbfs",
      "pstore",  "bpf",       "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs", "fuse.gvfsd-fuse", "fuse.portal",
      "ramfs",   "selinuxfs"};
  if (std::find(kPseudo.begin(), kPseudo.end(), m.fs_type) != kPseudo.end()) return false;
  const std::string_view p = m.path;
  if (starts_below(p, "/media") || starts_below(p, "/mnt")) return !has_hidden_component(p);
  if (!user.empty()) {
    std::string own_media = "/run/media/" + std::string(user);
    if (starts_below(p, own_media)) return !has_hidden_component(p.substr(own_media.size()));
  }
  if (!home.empty() && home != "/" && starts_below(p, home)) return !has_hidden_component(p.substr(home.size()));
  return false;
}

std::vector<DriveInfo> xdg_known_folders(const std::string& home, const std::optional<std::string>& user_dirs_text) {
  struct Known {
    const char* key;
    const char* label;
    const char* kind;
  };
  static constexpr Known kKnown[] = {{"XDG_DESKTOP_DIR", "Desktop", "desktop"},
                                     {"XDG_DOWNLOAD_DIR", "Downloads", "downloads"},
                                     {"XDG_DOCUMENTS_DIR", "Documents", "documents"},
                                     {"XDG_PICTURES_DIR", "Pictures", "pictures"},
                                     {"XDG_MUSIC_DIR", "Music", "music"},
                                     {"XDG_VIDEOS_DIR", "Videos", "videos"}};
  // user-dirs.dirs: KEY="$HOME/rel" or KEY="/abs", with \ escaping " \ $ `.
  std::vector<std::pair<std::string, std::string>> configured;
  if (user_dirs_text) {
    std::istringstream in(*user_dirs_text);
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
      std::string key = line.substr(0, eq);
      std::string_view v = std::string_view(line).substr(eq + 1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.remove_suffix(1);
      if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
      v = v.substr(1, v.size() - 2);
      std::string value;
      for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        value += v[i];
      }
      if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
        value = home + value.substr(5);
      else if (value.empty() || value[0] != '/')
        continue;
      configured.emplace_back(std::move(key), std::move(value));
    }
  }
  std::vector<DriveInfo> out;
  for (const Known& k : kKnown) {
    std::string path = home + "/" + k.label;
    for (const auto& [key, value] : configured)
      if (key == k.key) path = value;  // the last assignment wins, as in a shell
    out.push_back(DriveInfo{path, k.label, k.kind});
  }
  return out;
}

std::vector<DriveInfo> list_drives(const std::optional<std::string>& home, const std::optional<std::string>& user_dirs_text,
                                   std::string_view mountinfo_text, std::string_view user) {
  std::vector<DriveInfo> out;
  if (home) {
    auto real_home = platform::real_path(*home);
    for (auto& d : xdg_known_folders(*home, user_dirs_text)) {
      if (!is_existing_folder(d.path)) continue;
      // xdg-user-dirs points a disabled folder at the home folder itself.
      auto real = platform::real_path(d.path);
      if (real && real_home && *real == *real_home) continue;
      out.push_back(std::move(d));
    }
    out.push_back(DriveInfo{*home, "Home", "home"});
  }
  out.push_back(DriveInfo{"/", "/", "drive"});
  std::vector<std::string> seen = {"/"};
  std::string home_text = home ? *home : std::string();
  while (home_text.size() > 1 && home_text.back() == '/') home_text.pop_back();
  for (const auto& m : parse_mountinfo(mountinfo_text)) {
    if (!is_user_visible_mount(m, home_text, user)) continue;
    if (std::find(seen.begin(), seen.end(), m.path) != seen.end()) continue;
    seen.push_back(m.path);
    out.push_back(DriveInfo{util::decode_utf8_lossy(m.path), util::decode_utf8_lossy(last_component(m.path)), "drive"});
  }
  return out;
}

std::vector<DriveInfo> list_drives() {
  std::optional<std::string> home;
  if (auto h = platform::home_dir()) home = h->string();
  std::optional<std::string> user_dirs;
  if (home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string dir = config && *config == '/' ? std::string(config) : *home + "/.config";
    user_dirs = util::read_file_text(dir + "/user-dirs.dirs").text;
  }
  std::string mountinfo = util::read_file_text("/proc/self/mountinfo").text.value_or("");
  return list_drives(home, user_dirs, mountinfo, current_user());
}

std::string lower_key(std::string_view name) {
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(name);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
  }
  // UTF-8 to UTF-8 with one case map per thread: no UTF-16 copy per name.
  struct CaseMap {
    UCaseMap* map = nullptr;
    CaseMap() {
      UErrorCode status = U_ZERO_ERROR;
      map = ucasemap_open("", 0, &status);
      if (U_FAILURE(status)) map = nullptr;
    }
    ~CaseMap() {
      if (map) ucasemap_close(map);
    }
  };
  thread_local CaseMap case_map;
  if (case_map.map) {
    std::string out(name.size() + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      int32_t n = ucasemap_utf8ToLower(case_map.map, out.data(), static_cast<int32_t>(out.size()), name.data(),
                                       static_cast<int32_t>(name.size()), &status);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<size_t>(n));
        continue;
      }
      if (U_FAILURE(status)) break;
      out.resize(static_cast<size_t>(n));
      return out;
    }
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {

// A folder's entries as read, before sorting. Names and sort keys go into one text each, so
// reading allocates nothing per entry; a key is stored only for a name whose lower case
// differs from it.
struct Listed {
  size_t name_at;
  uint32_t name_len;
  size_t key_at;
  uint32_t key_len;  // key_len 0 with a non-empty name: the name is its own key
  uint64_t size;
  bool is_dir;
  bool needs_size;  // a regular file whose size is still to be asked
};

struct ReadFolder {
  std::vector<Listed> items;
  std::string names;  // each name ends with a NUL, so the size query can take it as it stands
  std::string keys;
  size_t pending = 0;  // entries whose size is still to be asked

  std::string_view name(const Listed& l) const { return {names.data() + l.name_at, l.name_len}; }
  std::string_view key(const Listed& l) const {
    return l.key_len ? std::string_view(keys.data() + l.key_at, l.key_len) : name(l);
  }
};

// One listing pass: every entry with its kind and sort key. The listing gives the kind of
// everything; a regular file's size is asked afterwards (ask_sizes), except for a name that is
// not UTF-8, whose text keeps the decoded name, so the one on disk is asked here.
ReadFolder read_entries(DirReader& dir) {
  ReadFolder f;
  while (auto e = dir.next()) {
    uint64_t size = 0;
    bool needs_size = false;
    const bool valid = util::is_valid_utf8(e->name);
    if (e->kind == EntryKind::File) {
      if (valid) {
        needs_size = true;
        ++f.pending;
      } else {
        struct stat st {};
        if (::fstatat(dir.fd(), e->name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        size = static_cast<uint64_t>(st.st_size);
      }
    }
    Listed l{f.names.size(), 0, f.keys.size(), 0, size, e->kind == EntryKind::Folder, needs_size};
    if (valid)
      f.names.append(e->name);
    else
      f.names.append(util::decode_utf8_lossy(e->name));
    l.name_len = static_cast<uint32_t>(f.names.size() - l.name_at);
    f.names.push_back('\0');
    const std::string_view name = f.name(l);
    std::string key = lower_key(name);
    if (key != name) {
      f.keys.append(key);
      l.key_len = static_cast<uint32_t>(key.size());
    }
    f.items.push_back(l);
  }
  return f;
}

// The size queries are most of a large listing's time (nearly all of it in the kernel's name
// lookup), and they are independent: a large folder asks them on a few threads. A file that
// vanished in between is left out, as if it had not been listed.
void ask_sizes(int dir_fd, ReadFolder& f) {
  if (f.pending == 0) return;
  constexpr size_t kPerThread = 8192;
  auto ask = [&](size_t from, size_t step) {
    for (size_t i = from; i < f.items.size(); i += step) {
      Listed& l = f.items[i];
      if (!l.needs_size) continue;
      struct stat st {};
      if (::fstatat(dir_fd, f.names.data() + l.name_at, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        l.size = static_cast<uint64_t>(st.st_size);
        l.needs_size = false;
      }
    }
  };
  const size_t threads = std::clamp<size_t>(f.pending / kPerThread, 1, 4);
  if (threads == 1) {
    ask(0, 1);
  } else {
    std::vector<std::jthread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(ask, t, threads);
    ask(0, threads);
  }
  std::erase_if(f.items, [](const Listed& l) { return l.needs_size; });
}

// The entries' indices in listing order: folders first, then by sort key compared as bytes;
// stable, so names that differ only in case keep the order the folder gave them. The sort
// moves 4-byte indices.
std::vector<uint32_t> sorted_order(const ReadFolder& f) {
  std::vector<uint32_t> order(f.items.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t ia, uint32_t ib) {
    const Listed& a = f.items[ia];
    const Listed& b = f.items[ib];
    if (a.is_dir != b.is_dir) return a.is_dir;
    return f.key(a) < f.key(b);
  });
  return order;
}

}  // namespace

Expected<std::vector<DirEntry>> list_directory(const std::string& path) {
  if (workspace::has_nul(path)) return fail("Invalid path: " + std::string(workspace::kNulPathText));
  if (!is_existing_folder(path)) return fail("Not a directory: " + path);
  DirReader dir;
  if (!dir.open(path)) return fail("Cannot read directory: " + platform::os_error_text(dir.error()));
  ReadFolder f = read_entries(dir);
  ask_sizes(dir.fd(), f);
  const std::vector<uint32_t> order = sorted_order(f);
  f.keys = std::string();
  const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
  std::vector<DirEntry> out;
  out.reserve(order.size());
  for (uint32_t i : order) {
    const std::string_view name = f.name(f.items[i]);
    std::string full;
    full.reserve(prefix.size() + name.size());
    full.append(prefix).append(name);
    out.push_back(DirEntry{std::string(name), std::move(full), f.items[i].is_dir, f.items[i].size});
  }
  return out;
}

}  // namespace tasven::workspace
