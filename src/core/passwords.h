#pragma once
// Remembered passwords of remote connections, kept only in the desktop's Secret Service
// (through libsecret): one item per service "tasven-cli" and account "<user>@<host>". There
// is no fallback store: without a Secret Service every call fails with libsecret's text.
// Passwords never reach a log or a file of ours.
#include <optional>
#include <string>

#include "util/expected.h"

namespace tasven::core {

inline constexpr const char* kPasswordService = "tasven-cli";

// "<username>@<host>", exactly as given: "a@b" on "c" and "a" on "b@c" share one account.
std::string password_account(const std::string& host, const std::string& username);

// Creates the item or replaces its secret.
Status save_password(const std::string& host, const std::string& username, const std::string& password);
// The stored secret, or none when there is no item. A missing Secret Service is a failure,
// never "none".
Expected<std::optional<std::string>> load_password(const std::string& host, const std::string& username);
// Removes the item; a missing item is no failure.
Status delete_password(const std::string& host, const std::string& username);

}  // namespace tasven::core
