#include "framework/lib/keystore/file_keystore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "framework/core/util/file/file.h"
#include "framework/core/util/files.h"
#include "framework/lib/keystore/sealed.h"
#include "platform/base/unique_fd.h"
#include "platform/format/format.h"
#include "platform/json/json.h"

namespace qx::keystore {

namespace {

constexpr std::string_view kVersion = "v1";

Error Wrap(std::string_view prefix, const Error& cause) {
  return NewError(std::string(prefix) + std::string(cause.Message()), cause);
}

// The symbolic text of permission bits, as "ls -l" prints them ("-rw-r--r--").
std::string ModeText(uint32_t mode) {
  std::string s = S_ISDIR(mode) ? "d" : "-";
  const char* rwx = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) s += (mode & (0400u >> i)) ? rwx[i] : '-';
  return s;
}

Result<std::string> ReadFd(int fd, std::string_view path) {
  std::string data;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::file::PathError("read", path, errno);
    }
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
  }
}

std::string EncodeEntries(const std::map<std::string, std::string>& secrets) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : secrets) {
    if (!first) out += ',';
    first = false;
    json::AppendString(out, key);
    out += ":{\"value\":";
    json::AppendString(out, detail::EncodeBase64(value));
    out += '}';
  }
  out += "}\n";
  return out;
}

Result<std::map<std::string, std::string>> DecodeEntries(std::string_view text) {
  QX_ASSIGN_OR_RETURN(value::Value doc, json::Read(text));
  std::map<std::string, std::string> out;
  if (doc.is_null()) return out;
  if (!doc.is_map()) return NewError("json: cannot unmarshal the keystore entries: not an object");
  for (const value::MapEntry& e : doc.Entries()) {
    std::string bytes;
    if (e.value.is_map()) {
      const value::Value* v = e.value.AsMap().Find("value");
      if (v != nullptr && v->is_string()) {
        Result<std::string> b = detail::DecodeBase64(v->AsString());
        if (!b) return Wrap("json: cannot unmarshal the value of " + e.key + ": ", b.error());
        bytes = std::move(*b);
      } else if (v != nullptr && !v->is_null()) {
        return NewError("json: cannot unmarshal the value of " + e.key + ": not a text");
      }
    } else if (!e.value.is_null()) {
      return NewError("json: cannot unmarshal the entry " + e.key + ": not an object");
    }
    out[e.key] = std::move(bytes);
  }
  return out;
}

// Holds an exclusive flock on the lock file beside the store while a save reads and writes.
class SaveLock {
 public:
  static Result<SaveLock> Take(const std::string& path) {
    SaveLock lock;
    lock.fd_.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.fd_.Valid()) return util::file::PathError("open", path, errno);
    while (::flock(lock.fd_.Get(), LOCK_EX) != 0) {
      if (errno != EINTR) return util::file::PathError("flock", path, errno);
    }
    return lock;
  }

 private:
  SaveLock() = default;
  UniqueFd fd_;  // closing it releases the lock
};

}  // namespace

FileKeystore::FileKeystore(std::string path, SecureString password, bool strict_perms)
    : path_(std::move(path)), password_(std::move(password)), strict_perms_(strict_perms) {}

Result<std::shared_ptr<FileKeystore>> NewFileKeystoreWithPassword(std::string path,
                                                                  SecureString password) {
  return NewFileKeystoreWithPasswordAndStrictPerms(std::move(path), std::move(password), false);
}

Result<std::shared_ptr<FileKeystore>> NewFileKeystoreWithPasswordAndStrictPerms(
    std::string path, SecureString password, bool strict_perms) {
  auto ks = std::make_shared<FileKeystore>(std::move(path), std::move(password), strict_perms);
  if (Error err = ks->Load()) return err;
  return ks;
}

Result<std::string> FileKeystore::ReadChecked() {
  UniqueFd f(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.Valid()) return util::file::PathError("open", path_, errno);
  if (strict_perms_) {
    struct stat st {};
    if (::fstat(f.Get(), &st) != 0) return util::file::PathError("stat", path_, errno);
    const uid_t euid = ::geteuid();
    if (st.st_uid != 0 && st.st_uid != euid) {
      return NewError(format::Sprintf(
          "config file (\"%v\") must be owned by the user identifier (uid=%v) or root", path_,
          euid));
    }
    if ((st.st_mode & 0777) != 0600) {
      std::string abs = util::AbsPath(path_).value_or(path_);
      return NewError(format::Sprintf(
          "file (\"%v\") can only be writable and readable by the owner but the permissions are "
          "\"%v\" (to fix the permissions use: 'chmod go-wrx %v')",
          path_, ModeText(st.st_mode & 0777), abs));
    }
  }
  QX_ASSIGN_OR_RETURN(std::string raw, ReadFd(f.Get(), path_));
  if (raw.substr(0, kVersion.size()) != kVersion) {
    return NewError(format::Sprintf("keystore format doesn't match expected version: '%s' got '%s'",
                                    kVersion, raw.substr(0, kVersion.size())));
  }
  if (raw.size() == kVersion.size()) return NewError("corrupt or empty keystore");
  return raw;
}

Error FileKeystore::Load() {
  std::unique_lock lock(mu_);
  return LoadLocked();
}

// Reads the file into secrets_; a missing file leaves the map empty.
Error FileKeystore::LoadLocked() {
  Result<std::string> raw = ReadChecked();
  if (!raw) {
    if (raw.error().Code() == ENOENT) return Error();
    return raw.error();
  }
  // The same bytes under the same password open to the same entries: the key derivation,
  // most of a load's cost, is needed only when the file changed.
  if (!known_raw_.empty() && *raw == known_raw_) {
    secrets_ = known_entries_;
    return Error();
  }
  std::string_view body = std::string_view(*raw).substr(kVersion.size());
  Result<std::string> sealed = detail::DecodeBase64(body);
  if (!sealed) {
    return Wrap(
        "could not decrypt the keystore: ",
        Wrap("could not read all the data from the encrypted file, error: ", sealed.error()));
  }
  Result<std::string> plain = detail::Open(password_.Get(), *sealed);
  if (!plain) return Wrap("could not decrypt the keystore: ", plain.error());
  QX_ASSIGN_OR_RETURN(secrets_, DecodeEntries(*plain));
  known_raw_ = std::move(*raw);
  known_entries_ = secrets_;
  return Error();
}

Result<config::Config> FileKeystore::GetConfig() {
  std::shared_lock lock(mu_);
  config::Config cfg;
  for (const auto& [key, value] : secrets_) QX_RETURN_IF_ERROR(cfg.SetString(key, -1, value));
  return cfg;
}

bool FileKeystore::IsPersisted() {
  return UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC)).Valid();
}

Result<SecureString> FileKeystore::Retrieve(std::string_view key) {
  std::shared_lock lock(mu_);
  auto it = secrets_.find(std::string(key));
  if (it == secrets_.end()) return kErrKeyDoesntExists;
  return SecureString(it->second);
}

Error FileKeystore::Store(std::string_view key, std::string_view value) {
  std::unique_lock lock(mu_);
  secrets_[std::string(key)] = std::string(value);
  stored_[std::string(key)] = std::string(value);
  deleted_.erase(std::string(key));
  dirty_ = true;
  return Error();
}

Error FileKeystore::Delete(std::string_view key) {
  std::unique_lock lock(mu_);
  secrets_.erase(std::string(key));
  stored_.erase(std::string(key));
  deleted_.insert(std::string(key));
  dirty_ = true;
  return Error();
}

Error FileKeystore::Save() {
  std::unique_lock lock(mu_);
  return SaveLocked(true);
}

Error FileKeystore::Create(bool override_existing) {
  std::unique_lock lock(mu_);
  secrets_.clear();
  stored_.clear();
  deleted_.clear();
  cleared_ = true;
  dirty_ = true;
  return SaveLocked(override_existing);
}

Result<std::vector<std::string>> FileKeystore::List() {
  std::shared_lock lock(mu_);
  std::vector<std::string> keys;
  keys.reserve(secrets_.size());
  for (const auto& [key, value] : secrets_) keys.push_back(key);
  return keys;
}

Result<std::string> FileKeystore::Package() {
  std::unique_lock lock(mu_);
  return ReadChecked();
}

Error FileKeystore::SaveLocked(bool override_existing) {
  if (!dirty_) return Error();
  const std::string tmp = path_ + ".tmp";
  QX_ASSIGN_OR_RETURN(SaveLock file_lock, SaveLock::Take(path_ + ".lock"));

  // Another process may have saved since this object last read the file: start from the
  // file's newest content and apply this object's own changes on top of it.
  std::map<std::string, std::string> merged;
  if (!cleared_) {
    std::map<std::string, std::string> mine = std::move(secrets_);
    secrets_.clear();
    if (Error err = LoadLocked()) {
      secrets_ = std::move(mine);
      return err;
    }
    merged = std::move(secrets_);
    for (const std::string& key : deleted_) merged.erase(key);
    for (const auto& [key, value] : stored_) merged[key] = value;
    secrets_ = std::move(mine);
  }

  const std::string plaintext = EncodeEntries(merged);
  Result<std::string> sealed = detail::Seal(password_.Get(), plaintext);
  if (!sealed) {
    // A failing random source is reported as it is; cipher failures name the step.
    if (sealed.error() == detail::kErrRandomSource) return sealed.error();
    return Wrap("cannot encrypt the keystore: ", sealed.error());
  }

  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (override_existing ? O_TRUNC : O_EXCL);
  UniqueFd f(::open(tmp.c_str(), flags, 0600));
  if (!f.Valid() || ::fchmod(f.Get(), 0600) != 0) {
    Error cause = util::file::PathError("open", tmp, errno);
    return Wrap(format::Sprintf("cannot open file to save the keystore to '%s', error: ", path_),
                cause);
  }
  struct TmpRemover {
    const std::string& path;
    ~TmpRemover() { ::unlink(path.c_str()); }
  } remover{tmp};

  std::string data(kVersion);
  data += detail::EncodeBase64(*sealed);
  QX_RETURN_IF_ERROR(util::file::WriteAll(f.Get(), data, tmp));
  if (::fsync(f.Get()) != 0) return util::file::PathError("sync", tmp, errno);
  if (f.Close() != 0) return util::file::PathError("close", tmp, errno);
  if (Error err = util::file::SafeFileRotate(path_, tmp)) {
    return Wrap(
        format::Sprintf("cannot replace the existing keystore, with the new keystore file at '%s', "
                        "error: ",
                        path_),
        err);
  }
  known_raw_ = std::move(data);
  known_entries_ = merged;
  secrets_ = std::move(merged);
  stored_.clear();
  deleted_.clear();
  cleared_ = false;
  dirty_ = false;
  return Error();
}

}  // namespace qx::keystore
