/*
 * Stores, looks up and removes passwords through libsecret's blocking calls. The three operations
 * take the same course: check_names refuses a NUL, password_account builds the attribute value,
 * and the libsecret call names the item by service and account, so what one saves the others find.
 * Each hands its GError to an ErrorPtr before the next return, which frees it on whichever path
 * follows. Nothing is kept between calls.
 */
#include "core/passwords.h"

#include <libsecret/secret.h>

#include <memory>

#include "core/file_io.h"
#include "util/utf8.h"

namespace tasven::core {

namespace {

// Items are found by their two attributes and this schema name.
const SecretSchema kSchema = {
    "org.tasven.cli.Password",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// unique_ptr skips its deleter for a null pointer, so wrapping an error that was never set is
// fine.
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Takes null too: save_password comes here when the store reports false without setting an error.
std::string error_text(const GError* e) { return e && e->message ? e->message : "unknown Secret Service error"; }

// Attribute values are C strings: a NUL would cut the account short and make two different
// accounts share one item.
Status check_names(const std::string& host, const std::string& username) {
  if (has_nul(host) || has_nul(username)) return fail("the host or user name holds a NUL character");
  return Status::success();
}

}  // namespace

std::string password_account(const std::string& host, const std::string& username) { return username + "@" + host; }

Status save_password(const std::string& host, const std::string& username, const std::string& password) {
  if (auto ok = check_names(host, username); !ok) return ok;
  const std::string account = password_account(host, username);
  const std::string label = "Tasven CLI password for " + account;
  // Stored with its length, so a password holding a NUL comes back whole.
  SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
  GError* raw = nullptr;
  // The attributes are name and value pairs that must fit kSchema; the last nullptr ends the list.
  gboolean stored = secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                      nullptr, &raw, "service", kPasswordService, "account",
                                                      account.c_str(), nullptr);
  // Released before the result is looked at, so the failing return needs no release of its own.
  secret_value_unref(value);
  ErrorPtr error(raw);
  if (!stored || error) return fail(error_text(error.get()));
  return Status::success();
}

Expected<std::optional<std::string>> load_password(const std::string& host, const std::string& username) {
  if (auto ok = check_names(host, username); !ok) return fail(ok.error());
  const std::string account = password_account(host, username);
  GError* raw = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(&kSchema, nullptr, &raw, "service", kPasswordService,
                                                          "account", account.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) {
    if (value) secret_value_unref(value);
    return fail(error_text(error.get()));
  }
  // Neither value nor error means no such item. A stored empty password differs: it comes back as
  // an optional holding "".
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  // Copied by length, so the three bytes "a", NUL, "b" stay three. The copy must precede the
  // unref, since `data` belongs to `value`.
  std::string secret(data ? data : "", data ? length : 0);
  secret_value_unref(value);
  if (!util::is_valid_utf8(secret)) return fail("the stored password is not valid UTF-8 text");
  return std::optional<std::string>(std::move(secret));
}

Status delete_password(const std::string& host, const std::string& username) {
  if (auto ok = check_names(host, username); !ok) return ok;
  const std::string account = password_account(host, username);
  GError* raw = nullptr;
  // False without an error means there was nothing to remove.
  secret_password_clear_sync(&kSchema, nullptr, &raw, "service", kPasswordService, "account", account.c_str(),
                             nullptr);
  ErrorPtr error(raw);
  if (error) return fail(error_text(error.get()));
  return Status::success();
}

}  // namespace tasven::core
