#pragma once
// Passwords at rest in a settings file:
//
//   Key=protegido:<Base64 of nonce | ciphertext | tag>
//
// AES-256-GCM with a random 12-byte nonce per value and a 16-byte tag; the
// additional authenticated data is "VYNConnectServer settings" NUL section
// NUL key (names in lower case), so a value copied onto another key does not
// decrypt. The 256-bit machine key lives in a file of its own, by default
// beside the settings file with the same name and the extension ".key",
// holding the key in Base64 on one line. It is created on the first write
// that needs it, mode 0600 (when root creates it beside an existing settings
// file it gets that file's owner). A key file that other users can read, or
// one that does not hold exactly 32 bytes, is refused and never replaced.
//
// No error text ever carries a password, clear or protected.
#include <openssl/crypto.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vyn {

inline constexpr const char* kProtectedPrefix = "protegido:";

bool IsProtectedValue(std::string_view value);

// "<folder>/<ini name without extension>.key".
std::string DefaultKeyFilePath(const std::string& iniPath);

// Removes the temporary files that a creation of the key file leaves behind
// when its process is killed midway (".vynkey.XXXXXX" in the key file's
// folder). The creating process holds a lock on its temporary until it is
// gone, so one still being made is left alone. Returns the paths removed;
// throws std::runtime_error naming the first file it could not remove.
std::vector<std::string> RemoveStaleKeyFiles(const std::string& iniPath, const std::string& keyPath = {});

// std::string that wipes its buffer; for decrypted text we throw away.
struct Wiped {
  std::string text;
  ~Wiped() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

class KeyStore;

// The secrets of one settings file, with its key file read when first
// needed and created when a write needs it. Errors are std::runtime_error
// naming "[section] key", never the value.
class SecretStore {
 public:
  // keyPath empty: DefaultKeyFilePath(iniPath).
  explicit SecretStore(const std::string& iniPath, const std::string& keyPath = {});
  ~SecretStore();
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  const std::string& KeyPath() const;
  // A value without the prefix as it stands; a protected one decrypted
  // (throws when the key file is missing or wrong, or the value damaged).
  std::string Read(std::string_view section, std::string_view key, std::string_view value);
  // The text to store for `password` where `current` stands: empty for an
  // empty password, `current` itself when it already holds the password,
  // else a new protected value.
  std::string ForWriting(std::string_view section, std::string_view key, std::string_view current,
                         std::string_view password);
  // A protected value of `plain`.
  std::string Protect(std::string_view section, std::string_view key, std::string_view plain);

 private:
  std::unique_ptr<KeyStore> keys_;
};

}  // namespace vyn
