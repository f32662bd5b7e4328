/*
 * Checks that error texts combine a fixed English message with the number, whatever the desktop's
 * language, and that odd numbers still give a text. The locale test compares against strerror
 * under German settings, and notes when the system has no translation to differ from.
 */
#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "support/temp_env.h"

namespace tasven::platform {
namespace {

TEST(OsError, TextIsTheSameInEveryLocale) {
  // Error texts reach callers and tests as they are; a German desktop must not change them.
  test::ScopedEnv lc_all("LC_ALL", "C.UTF-8");
  test::ScopedEnv lang("LANG", "de_DE.UTF-8");
  test::ScopedEnv language("LANGUAGE", "de");
  ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
  std::string localized = std::strerror(ENOENT);
  std::string text = os_error_text(ENOENT);
  std::string eacces = os_error_text(EACCES);
  // The locale belongs to the whole process, so it is reset once the texts have been collected.
  std::setlocale(LC_ALL, "C");

  if (localized == "No such file or directory")
    std::cerr << "note: no German messages installed, so the locale could not be shown to differ\n";
  EXPECT_EQ(text, "No such file or directory (os error 2)");
  EXPECT_EQ(eacces, "Permission denied (os error 13)");
}

TEST(OsError, UnknownNumbersStillGiveAText) {
  EXPECT_EQ(os_error_text(0), "Success (os error 0)");
  EXPECT_EQ(os_error_text(99999), "Unknown error (os error 99999)");
  errno = EEXIST;
  EXPECT_EQ(last_os_error(), "File exists (os error 17)");
}

}  // namespace
}  // namespace tasven::platform
