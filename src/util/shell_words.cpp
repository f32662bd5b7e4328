#include "util/shell_words.h"

namespace tasven::util {

std::string shell_quoted_words(const std::vector<std::string>& words) {
  // Inside single quotes a POSIX shell takes every character literally; a single quote
  // itself ends the quoted part, is given escaped, and a new quoted part begins.
  std::string command;
  for (const std::string& word : words) {
    if (!command.empty()) command += ' ';
    command += '\'';
    for (char c : word) {
      if (c == '\'')
        command += "'\\''";
      else
        command.push_back(c);
    }
    command += '\'';
  }
  return command;
}

}  // namespace tasven::util
