// In-memory and libsecret credential stores. Tested by tests/crypto/demask_map_test.cpp.
#include "crypto/credential_store.h"

#include <libsecret/secret.h>

namespace orvek::crypto {

// A failing store and an absent item look the same to the caller, as the interface requires.
std::optional<std::string> MemoryCredentialStore::lookup(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  if (failing_) return std::nullopt;
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

// An existing secret for the same pair is replaced. `writes_` counts successful calls, overwrites
// included, and does not move while the store is failing.
bool MemoryCredentialStore::store(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mu_);
  if (failing_) return false;
  items_[{std::string(service), std::string(account)}] = std::string(secret);
  ++writes_;
  return true;
}

void MemoryCredentialStore::set_failing(bool failing) {
  std::lock_guard lock(mu_);
  failing_ = failing;
}

size_t MemoryCredentialStore::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

namespace {

// With SECRET_SCHEMA_NONE the schema name takes part in matching, so changing it or an attribute
// name would leave items already stored unfound. The null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.ORVEK.app.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

class LibsecretStore final : public CredentialStore {
 public:
  std::optional<std::string> lookup(std::string_view service, std::string_view account) override {
    // The views need not end in a NUL, which the C interface requires, hence the copies.
    const std::string s(service), a(account);
    GError* err = nullptr;
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &err, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (err != nullptr) g_error_free(err);
    // A null secret covers both an error and no match; libsecret sets `err` for the former alone,
    // so the result is judged by the secret.
    if (secret == nullptr) return std::nullopt;
    std::string out(secret);
    // The returned text belongs to the caller and must go back through libsecret's own free
    // function, after the copy into `out`.
    secret_password_free(secret);
    return out;
  }

  // The secret travels as a C string, so it must be text without NUL bytes; a raw binary key would
  // be cut at its first zero byte. An item with the same attributes is replaced.
  bool store(std::string_view service, std::string_view account, std::string_view secret) override {
    const std::string s(service), a(account), v(secret);
    const std::string label = s + "/" + a;
    GError* err = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr,
                                             &err, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (err != nullptr) g_error_free(err);
    return ok != FALSE;
  }
};

}  // namespace

CredentialStore& system_credential_store() {
  // Built on first call, with thread-safe initialisation, and shared from then on; the class holds
  // no state of its own.
  static LibsecretStore store;
  return store;
}

}  // namespace orvek::crypto
