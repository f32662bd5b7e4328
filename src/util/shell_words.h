#pragma once
// Words for a POSIX shell.
#include <string>
#include <vector>

namespace tasven::util {

// The words as one command line for `sh -c`, each a single-quoted word, so that no character of
// a word (a path's spaces, quotes, `$(...)`) can change what runs.
std::string shell_quoted_words(const std::vector<std::string>& words);

}  // namespace tasven::util
