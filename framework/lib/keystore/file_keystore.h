// `FileKeystore`: named secrets kept in one encrypted file, the store file "ks".
//
//   Result<std::shared_ptr<FileKeystore>> ks =
//       NewFileKeystoreWithPassword("/data/.keystore/ks", NewSecureString(password));
//   (*ks)->Store("token", "s3cret");
//   if (Error err = (*ks)->Save()) ...
//
// File format (all bytes, no line breaks): "v1" followed by standard Base64 (with padding) of
// a 64-byte salt, a 12-byte nonce and the AES-256-GCM sealed JSON of the entries (ciphertext
// then the 16-byte tag, no additional data). The key is PBKDF2-HMAC-SHA-512 over the
// password and the salt, 10000 iterations, 32 bytes. The plaintext is the JSON object of the
// entries, keys in ascending order, each {"value": Base64 of the bytes}, then one newline.
// Salt and nonce are fresh secure random bytes at every save.
//
// Contract:
//   - Loading happens once, in the constructor functions: a missing file is an empty store;
//     "keystore format doesn't match expected version: 'v1' got '..'", "corrupt or empty
//     keystore", and "could not decrypt the keystore: ..." (too short a body, a body shorter
//     than its tag, a wrong password or a damaged file) are errors, as is malformed JSON.
//   - Store and Delete change memory only; Save writes the file when there are unsaved
//     changes: a temporary file "<path>.tmp" (0600) is written, flushed to disk and renamed
//     over the store file, then the directory is flushed. A failed save leaves the store file
//     as it was and the changes unsaved.
//   - Several processes: every Save takes an exclusive `flock` on "<path>.lock" (made 0600)
//     around reading the file again, applying this object's changes since its last load or
//     save (stored and deleted keys) and writing, so concurrent writers never lose each
//     other's secrets. Other entries appearing on disk are merged into this object's view.
//   - Strict mode checks that the file is owned by root or the effective user and has mode
//     0600 before reading it.
//   - Concurrency: one reader/writer lock guards the object; any number of tasks and threads.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/lib/keystore/keystore.h"

namespace qx::keystore {

class FileKeystore final : public Keystore, public WritableKeystore, public ListingKeystore {
 public:
  FileKeystore(std::string path, SecureString password, bool strict_perms);

  Result<config::Config> GetConfig() override;
  bool IsPersisted() override;
  Result<SecureString> Retrieve(std::string_view key) override;

  Error Create(bool override_existing) override;
  Error Delete(std::string_view key) override;
  Error Save() override;
  Error Store(std::string_view key, std::string_view value) override;

  Result<std::vector<std::string>> List() override;

  // The raw file bytes after the version and emptiness checks.
  Result<std::string> Package();
  // The store file's path.
  const std::string& ConfiguredPath() const { return path_; }

  // Reads the file into memory (done by the constructor functions).
  Error Load();

 private:
  Error LoadLocked();
  Error SaveLocked(bool override_existing);
  Result<std::string> ReadChecked();

  std::shared_mutex mu_;
  std::string path_;
  std::map<std::string, std::string> secrets_;
  bool dirty_ = false;
  // Changes since the last load or save, applied to the file's newest content at Save.
  std::map<std::string, std::string> stored_;
  std::set<std::string> deleted_;
  bool cleared_ = false;
  // The file as this object last read or wrote it, and its entries: reading the same bytes
  // again at a save gives these entries without deriving the key once more.
  std::string known_raw_;
  std::map<std::string, std::string> known_entries_;
  SecureString password_;
  bool strict_perms_ = false;
};

// A FileKeystore loaded from `path` at once; a load error is returned instead.
Result<std::shared_ptr<FileKeystore>> NewFileKeystoreWithPassword(std::string path,
                                                                  SecureString password);
Result<std::shared_ptr<FileKeystore>> NewFileKeystoreWithPasswordAndStrictPerms(
    std::string path, SecureString password, bool strict_perms);

}  // namespace qx::keystore
