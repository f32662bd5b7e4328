#pragma once
// Reading a pane's output as its screen shows it, in the screen reader program (see
// util/screen_play.h for why it runs apart and what it is told).
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "util/expected.h"

namespace tasven::mcp {

// The reader beside the running program. Nowhere else: a program copied away from its reader, or
// whose build folder went, must not start whatever another user may since have put there. And
// only while it and its folder are the user's (or root's) and nobody else can write them: a
// program copied into a folder that others can write must not start what they put beside it.
Expected<std::filesystem::path> screen_reader_program();

// How long a reading may take: a full output buffer plays in a second or two on a busy machine.
inline constexpr std::chrono::milliseconds kScreenReadLimit{5000};
// How long the reader lets itself run, whoever started it and however long they would wait; also
// the processor time it is given. Past the program's own limit, which ends it first.
inline constexpr std::chrono::seconds kReaderOwnLimit{6};

// Runs `request` (util::add_screen_* records) through the reader and gives its lists of lines.
// Fails when the reader cannot start, crashes, runs past `limit` or answers nonsense.
Expected<std::vector<std::vector<std::string>>> read_screen(const std::string& request,
                                                            std::chrono::milliseconds limit = kScreenReadLimit);

}  // namespace tasven::mcp
