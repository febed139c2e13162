#include "framework/core/keystore/keystore.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "framework/core/errors/errors.h"
#include "framework/core/util/file/file.h"
#include "framework/core/util/files.h"
#include "framework/lib/conftree/errors.h"
#include "platform/fswatch/fswatch.h"
#include "platform/log/log.h"
#include "platform/process/environ.h"
#include "platform/runtime/errors.h"

namespace qx::keystore {

namespace {

constexpr std::string_view kPrefix = "keystore.";
constexpr size_t kPasswordLength = 32;

// The process-wide state of this package.
struct State {
  std::mutex mu;  // guards everything below; held across the first opening (the once-guard)
  std::function<Result<std::string>()> data_dir;
  bool opened = false;
  std::shared_ptr<FileKeystore> ks;
  Error err;
  std::shared_ptr<fswatch::Watcher> watcher;
  bool watch_closed = false;
};

State& S() {
  static State state;
  return state;
}

Error Wrapf(std::string_view prefix, const Error& cause) {
  return NewError(std::string(prefix) + std::string(cause.Message()), cause);
}

using DirSource = std::function<Result<std::string>()>;

Result<std::string> BasePath(const DirSource& source) {
  if (std::optional<std::string> p = process::Getenv("KEYSTORE_PATH")) return *p;
  if (!source) return std::string();
  return source();
}

DirSource CurrentSource() {
  std::lock_guard lock(S().mu);
  return S().data_dir;
}

Result<std::string> KeystoreDir(const DirSource& source) {
  QX_ASSIGN_OR_RETURN(std::string base, BasePath(source));
  return util::JoinPath({base, ".keystore"});
}

// 32 characters of a-z0-9, each drawn uniformly from the secure random source.
Result<std::string> NewPassword() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < kPasswordLength) {
    unsigned char buf[64];
    if (RAND_bytes(buf, sizeof buf) != 1) return errors::New("the secure random source failed");
    for (unsigned char b : buf) {
      // 252 = 7 * 36: dropping the bytes above keeps every character equally likely.
      if (b < 252 && out.size() < kPasswordLength) out += kAlphabet[b % kAlphabet.size()];
    }
  }
  return out;
}

// Reads the password file, or makes it when missing. A new file appears whole or not at all:
// it is written under a private name and linked into place, so a second process starting at
// the same moment reads the winner's password instead of writing its own.
Result<std::string> ReadOrMakePassword(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (util::FileExists(path)) {
      Result<std::string> pw = util::FileGetContent(path);
      if (!pw) return Wrapf("read keystore password file error: ", pw.error());
      return pw;
    }
    QX_ASSIGN_OR_RETURN(std::string pw, NewPassword());
    const std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
    Result<size_t> w = util::FilePutSecretContent(tmp, pw);
    if (!w) return Wrapf("save keystore password to file error: ", w.error());
    const int rc = ::link(tmp.c_str(), path.c_str());
    const int link_errno = errno;
    ::unlink(tmp.c_str());
    if (rc == 0) {
      (void)util::file::SyncParent(path);
      return pw;
    }
    if (link_errno != EEXIST) {
      return Wrapf("save keystore password to file error: ",
                   util::file::PathError("link", path, link_errno));
    }
  }
  return errors::New("read keystore password file error: the password file keeps changing");
}

// Steps 1 to 3 of the opening: the directory, the password, the store.
Result<std::shared_ptr<FileKeystore>> OpenFromFiles(const DirSource& source) {
  QX_ASSIGN_OR_RETURN(std::string dir, KeystoreDir(source));
  if (::mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) {
    return util::file::PathError("mkdir", dir, errno);
  }
  QX_ASSIGN_OR_RETURN(std::string password, ReadOrMakePassword(util::JoinPath({dir, "key"})));
  return NewFileKeystoreWithPassword(util::JoinPath({dir, "ks"}), NewSecureString(password));
}

// The current keystore, opening it first when this is the first call.
Result<std::shared_ptr<FileKeystore>> Current() {
  State& s = S();
  std::lock_guard lock(s.mu);
  if (!s.opened) {
    s.opened = true;
    Result<std::shared_ptr<FileKeystore>> ks = OpenFromFiles(s.data_dir);
    if (ks) {
      // The store file always exists after the first opening and holds "nothing"; saving it
      // at every start seals it again under a fresh salt and nonce. A failed save leaves the
      // store as it was on disk and the keystore usable, so it is not the opening's error.
      (void)(*ks)->Store("nothing", "");
      (void)(*ks)->Save();
      s.ks = *ks;
    } else {
      s.err = ks.error();
    }
  }
  if (s.err) return s.err;
  return s.ks;
}

Result<conftree::Resolution> ResolveKeystoreName(std::string_view name) {
  Result<std::shared_ptr<FileKeystore>> ks = Current();
  if (!ks) return Wrapf("keystore is unavailable: ", ks.error());
  Result<SecureString> v = (*ks)->Retrieve(name.substr(kPrefix.size()));
  if (!v) {
    if (v.error() == kErrKeyDoesntExists) {
      return conftree::Resolution{"", conftree::parse::PlainParseConfig};
    }
    return v.error();
  }
  return conftree::Resolution{v->Get(), conftree::parse::PlainParseConfig};
}

}  // namespace

void SetDataDirSource(std::function<Result<std::string>()> source) {
  std::lock_guard lock(S().mu);
  S().data_dir = std::move(source);
}

Result<std::string> GetKeystoreBasePath() { return BasePath(CurrentSource()); }

Result<std::shared_ptr<Keystore>> GetOrInitKeystore() {
  QX_ASSIGN_OR_RETURN(std::shared_ptr<FileKeystore> ks, Current());
  return std::shared_ptr<Keystore>(ks);
}

Result<std::shared_ptr<WritableKeystore>> GetWriteableKeystore() {
  QX_ASSIGN_OR_RETURN(std::shared_ptr<FileKeystore> ks, Current());
  return std::shared_ptr<WritableKeystore>(ks);
}

Result<std::string> GetValue(std::string_view key) {
  QX_ASSIGN_OR_RETURN(std::shared_ptr<FileKeystore> ks, Current());
  QX_ASSIGN_OR_RETURN(SecureString v, ks->Retrieve(key));
  return v.Get();
}

Error SetValue(std::string_view key, std::string_view value) {
  QX_ASSIGN_OR_RETURN(std::shared_ptr<FileKeystore> ks, Current());
  QX_RETURN_IF_ERROR(ks->Store(key, value));
  return ks->Save();
}

conftree::Option GetVariableResolver() {
  return [](conftree::Options& opts) {
    std::shared_ptr<const std::vector<conftree::VariableResolver>> before = opts.resolvers;
    // One resolver in place of the chain: "keystore." names are answered here and nowhere
    // else, so that an unavailable keystore fails the reference instead of the next resolver
    // turning it into its own text; every other name goes to the resolvers added before, in
    // the chain's own order.
    auto chain = std::make_shared<std::vector<conftree::VariableResolver>>();
    chain->push_back([before](std::string_view name) -> Result<conftree::Resolution> {
      if (name.substr(0, kPrefix.size()) == kPrefix) return ResolveKeystoreName(name);
      return conftree::AskResolvers(before, name);
    });
    opts.resolvers = std::move(chain);
  };
}

Error Reload() {
  Result<std::shared_ptr<FileKeystore>> ks = OpenFromFiles(CurrentSource());
  State& s = S();
  std::lock_guard lock(s.mu);
  s.opened = true;
  if (ks) {
    s.ks = *ks;
    s.err = Error();
    return Error();
  }
  s.ks.reset();
  s.err = ks.error();
  return s.err;
}

void Watch() {
  if (Error err = Current().error()) log::Errorf("init keystore error: %v", err.Message());
  Result<std::string> dir = KeystoreDir(CurrentSource());
  if (!dir) {
    log::Errorf("keystore watch error: %v", dir.error().Message());
    return;
  }
  Result<std::unique_ptr<fswatch::Watcher>> made = fswatch::Watcher::New();
  if (!made) {
    log::Errorf("keystore watch error: %v", made.error().Message());
    return;
  }
  std::shared_ptr<fswatch::Watcher> watcher = std::move(*made);
  {
    std::lock_guard lock(S().mu);
    if (S().watch_closed) return;
    S().watcher = watcher;
  }
  if (Error err = watcher->Add(*dir)) {
    log::Errorf("keystore watch error: %v", err.Message());
    std::lock_guard lock(S().mu);
    S().watcher.reset();
    return;
  }
  const std::string store = util::JoinPath({*dir, "ks"});
  for (;;) {
    Result<fswatch::Event> ev = watcher->Next();
    if (!ev) {
      if (ev.error() == runtime::kErrClosed) break;
      log::Errorf("keystore watch error: %v", ev.error().Message());
      continue;
    }
    if (ev->name != store || !(ev->op & fswatch::kCreate)) continue;
    if (Error err = Reload()) log::Errorf("init keystore error: %v", err.Message());
  }
  std::lock_guard lock(S().mu);
  if (S().watcher == watcher) S().watcher.reset();
}

// The first opening holds the lock from start to end (Current), and never parks while it
// does: taking the lock is waiting for it.
void AwaitOpening() { std::lock_guard lock(S().mu); }

void CloseWatch() {
  std::shared_ptr<fswatch::Watcher> watcher;
  {
    std::lock_guard lock(S().mu);
    S().watch_closed = true;
    watcher = S().watcher;
  }
  if (watcher) (void)watcher->Close();
}

void Reset() {
  std::lock_guard lock(S().mu);
  S().opened = false;
  S().ks.reset();
  S().err = Error();
  S().watch_closed = false;
}

}  // namespace qx::keystore
