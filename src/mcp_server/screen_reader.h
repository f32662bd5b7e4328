#pragma once
// Reading a pane's output as its screen shows it, in the screen reader program (see
// util/screen_play.h for why it runs apart and what it is told).
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/own_program.h"
#include "util/expected.h"
#include "util/screen_play.h"

namespace tasven::mcp {

// The reader program at one path, as it was last opened and checked
// (platform::open_own_program): each reading runs that very file, and the file is opened and
// checked again only once the path no longer leads to it unchanged.
class ScreenReaderProgram {
 public:
  explicit ScreenReaderProgram(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }
  // The checked file to run, or why there is none to run.
  Expected<std::shared_ptr<const platform::OwnProgram>> current();

 private:
  const std::filesystem::path path_;
  std::mutex mutex_;
  std::shared_ptr<const platform::OwnProgram> checked_;
};

// The reader the pane tools run, and how often each cause has failed it: a reader that keeps
// failing (stalled by the output, or refused by its check) fails every reading, and the log says
// so for the first failure of each cause and then at every tenfold count.
struct ScreenReader {
  explicit ScreenReader(std::filesystem::path path) : program(std::move(path)) {}
  ScreenReaderProgram program;
  platform::LogTally failures;
};

// Where the reader is: beside the running program. Nowhere else: a program copied away from its
// reader, or whose build folder went, must not start whatever another user may since have put
// there. And it runs only while it and every folder above it are the user's (or root's) and
// nobody else can write them: a program copied into a folder that others can write must not
// start what they put beside it.
std::filesystem::path screen_reader_beside_program();

// How long a reading may take: a full output buffer plays in a second or two on a busy machine.
inline constexpr std::chrono::milliseconds kScreenReadLimit{5000};

// Runs `request` (util::add_screen_* records) through the reader and gives its lists of lines.
// Fails when the reader cannot start, crashes, runs past `limit` or answers nonsense.
Expected<std::vector<std::vector<std::string>>> read_screen(ScreenReaderProgram& reader, const std::string& request,
                                                            std::chrono::milliseconds limit = kScreenReadLimit);

}  // namespace tasven::mcp
