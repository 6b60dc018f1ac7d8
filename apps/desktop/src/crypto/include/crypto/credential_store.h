// The desktop credential store, as the demasking map uses it: read and write
// one secret text per (service, account). Every failure is reported as
// "nothing" and is ignored by the caller; the store is a convenience, the key
// file is the record.
//
//   orvek::crypto::MemoryCredentialStore store;          // tests
//   store.store("com.ORVEK.app", "demask-map-aes-v1", "…");
//   auto& real = orvek::crypto::system_credential_store(); // libsecret
//
// Implementations are safe for concurrent use.
// Tested by tests/crypto/demask_map_test.cpp (the in-memory store).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvek::crypto {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored secret, or nullopt when there is none or the store failed.
  [[nodiscard]] virtual std::optional<std::string> lookup(std::string_view service, std::string_view account) = 0;
  // False when the store could not keep it.
  virtual bool store(std::string_view service, std::string_view account, std::string_view secret) = 0;
};

// Keeps secrets in memory for the life of the object.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::optional<std::string> lookup(std::string_view service, std::string_view account) override;
  bool store(std::string_view service, std::string_view account, std::string_view secret) override;
  // When set, every call fails as a missing or locked store would.
  void set_failing(bool failing);
  [[nodiscard]] size_t writes() const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  bool failing_ = false;
  size_t writes_ = 0;
};

// The session's Secret Service through libsecret; without a session bus or
// service every call fails quietly.
CredentialStore& system_credential_store();

}  // namespace orvek::crypto
