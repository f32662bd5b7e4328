/*
 * Turns Base64 text into a new image file and answers its path. The checks that need no disk
 * (extension, decoding, size) run first, so a refused image leaves neither folder nor file behind.
 * After them the folder is asked for and created, and the file is opened, written and closed. The
 * only shared state is a counter that keeps file names apart.
 */
#include "core/clipboard_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/base64.h"
#include "core/file_io.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace tasven::core {

namespace fs = std::filesystem;

namespace {

// Atomic, so that saves running on different threads still draw different numbers.
std::atomic<uint64_t> clip_counter{0};

uint64_t unix_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
  // number.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

bool is_allowed_image_extension(std::string_view extension) {
  for (std::string_view allowed : {"png", "jpg", "jpeg", "gif", "webp", "bmp"})
    if (extension == allowed) return true;
  return false;
}

uint64_t peek_clip_counter() { return clip_counter.load(); }

Expected<std::string> save_clipboard_image(const std::string& data_base64, const std::string& extension,
                                           const ImageFolder& image_folder) {
  // The extension becomes part of the file name, so this must come before the name is built: it
  // keeps a "/" out of the path.
  if (!is_allowed_image_extension(extension)) return fail("Unsupported image extension: " + extension);
  auto bytes = decode_base64_strict(data_base64);
  if (!bytes) return fail("base64 decode: " + bytes.error());
  if (bytes->size() > kMaxImageBytes)
    return fail("Image too large: " + std::to_string(bytes->size()) + " bytes (max " + std::to_string(kMaxImageBytes) +
                ")");
  Expected<fs::path> folder = image_folder();
  if (!folder) return fail("mkdir: " + folder.error());
  // A folder that already exists is accepted and keeps the mode it has.
  if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) return fail("mkdir: " + platform::last_os_error());

  // For example "clip-1700000000000-4242-0.png": the process id separates two running programs,
  // the counter two saves within one millisecond.
  const std::string name = "clip-" + std::to_string(unix_millis()) + "-" + std::to_string(::getpid()) + "-" +
                           std::to_string(clip_counter.fetch_add(1)) + "." + extension;
  const fs::path file = *folder / name;
  platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail("create image file: " + platform::last_os_error());
  std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  Status written = write_all(fd.get(), data);
  // Closing can report a write error that came late. It counts only when the write itself
  // succeeded, so the first error is the one answered.
  if (fd.close() != 0 && written) written = fail(platform::last_os_error());
  if (!written) return fail("write image bytes: " + written.error());
  return file.string();
}

Expected<std::string> save_clipboard_image(const std::string& data_base64, const std::string& extension) {
  return save_clipboard_image(data_base64, extension, []() -> Expected<fs::path> {
    auto runtime = platform::runtime_dir();
    if (!runtime) return fail(runtime.error());
    return *runtime / "pasted-images";
  });
}

}  // namespace tasven::core
