#pragma once
// Images pasted into the prompt composer, written to files whose paths the page types into
// the agent's prompt. They go to `pasted-images` in the private per-user runtime folder, so
// no other user can read them or plant a file or link under the next name.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace tasven::core {

inline constexpr uint64_t kMaxImageBytes = 26'214'400;  // 25 MiB, exactly this much is allowed

// "png", "jpg", "jpeg", "gif", "webp" or "bmp", exactly (no dot, lower case).
bool is_allowed_image_extension(std::string_view extension);

// The folder for the images, asked for only once the data has passed its checks.
using ImageFolder = std::function<Expected<std::filesystem::path>()>;

// Decodes strict Base64 and writes a new file "clip-<unix ms>-<pid>-<counter>.<extension>" in
// the folder (created mode 0700 when missing; its parent must exist), created exclusively, never through a link, mode
// 0600. Answers its full path. Failures: "Unsupported image extension: ", "base64 decode: ",
// "Image too large: N bytes (max 26214400)", "mkdir: ", "create image file: ",
// "write image bytes: " with the reason. The counter is taken only once the name is built.
Expected<std::string> save_clipboard_image(const std::string& data_base64, const std::string& extension,
                                           const ImageFolder& folder);
// Into `pasted-images` of platform::runtime_dir().
Expected<std::string> save_clipboard_image(const std::string& data_base64, const std::string& extension);

// The counter's next value (tests: two saves differ by one).
uint64_t peek_clip_counter();

}  // namespace tasven::core
