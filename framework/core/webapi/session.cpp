#include "framework/core/webapi/session.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "framework/core/global/registry.h"
#include "framework/core/kv/kv.h"
#include "framework/core/util/files.h"
#include "framework/core/util/strings.h"
#include "framework/core/util/xid.h"
#include "framework/core/webapi/base64url.h"
#include "framework/core/webapi/stored_secret.h"
#include "framework/lib/http/args.h"
#include "framework/lib/http/cookie.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/runtime/time.h"

namespace qx::webapi {
namespace {

constexpr int kGeneratedSecretSize = 32;

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(runtime::WallNow().time_since_epoch())
      .count();
}

// Seals and opens cookie values (see the header for the layout).
class Codec {
 public:
  Codec(std::string auth, std::string encrypt) : auth_(std::move(auth)) {
    SHA256(reinterpret_cast<const unsigned char*>(encrypt.data()), encrypt.size(), key_);
  }

  Result<std::string> Encode(std::string_view name, std::string_view plain) const {
    unsigned char nonce[12];
    if (RAND_bytes(nonce, sizeof nonce) != 1) return NewError("secure random source failed");
    std::string sealed(reinterpret_cast<char*>(nonce), sizeof nonce);
    std::string cipher(plain.size(), '\0');
    unsigned char tag[16];
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key_, nonce) == 1 &&
              EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, nullptr, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return NewError("session encryption failed");
    sealed += cipher;
    sealed.append(reinterpret_cast<char*>(tag), 16);
    std::string body = std::to_string(NowSeconds()) + "|" + EncodeBase64URL(sealed);
    return EncodeBase64URL(body + "|" + Mac(name, body));
  }

  // The plain value; kErrSessionNotValid for anything forged, damaged or too old.
  Result<std::string> Decode(std::string_view name, std::string_view value, int64_t max_age) const {
    std::optional<std::string> raw = DecodeBase64URL(value);
    if (!raw) return kErrSessionNotValid;
    // The MAC is binary and may hold '|': it is the fixed-size tail.
    if (raw->size() < 34 || (*raw)[raw->size() - 33] != '|') return kErrSessionNotValid;
    size_t b = raw->size() - 33;
    size_t a = raw->find('|');
    if (a >= b) return kErrSessionNotValid;
    std::string body = raw->substr(0, b);
    std::string mac = raw->substr(b + 1);
    std::string want = Mac(name, body);
    if (mac.size() != want.size() || CRYPTO_memcmp(mac.data(), want.data(), want.size()) != 0) {
      return kErrSessionNotValid;
    }
    Result<int64_t> stamp = util::ToInt64(body.substr(0, a));
    if (!stamp.has_value()) return kErrSessionNotValid;
    if (max_age > 0 && *stamp + max_age < NowSeconds()) return kErrSessionNotValid;
    std::optional<std::string> sealed = DecodeBase64URL(std::string_view(body).substr(a + 1));
    if (!sealed || sealed->size() < 28) return kErrSessionNotValid;
    const auto* p = reinterpret_cast<const unsigned char*>(sealed->data());
    size_t n = sealed->size() - 28;
    std::string plain(n, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key_, p) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, p + 12,
                                static_cast<int>(n)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                                  const_cast<unsigned char*>(p + 12 + n)) == 1 &&
              EVP_DecryptFinal_ex(ctx, nullptr, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return kErrSessionNotValid;
    return plain;
  }

 private:
  std::string Mac(std::string_view name, std::string_view body) const {
    std::string data(name);
    data.push_back('|');
    data.append(body);
    unsigned char out[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), auth_.data(), static_cast<int>(auth_.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
  }

  std::string auth_;
  unsigned char key_[32];
};

std::string SetCookieLine(std::string_view name, std::string_view value, const SessionOptions& o,
                          bool expire) {
  std::string line(name);
  line += "=";
  line += value;
  line += "; Path=" + (expire ? std::string("/") : o.path);
  if (!expire && !o.domain.empty()) line += "; Domain=" + o.domain;
  if (expire) {
    line += "; Max-Age=0";
  } else if (o.max_age > 0) {
    line += "; Max-Age=" + std::to_string(o.max_age);
  }
  if (o.http_only || expire) line += "; HttpOnly";
  if (!expire && o.secure) line += "; Secure";
  return line;
}

std::optional<std::string> RequestCookie(Request& r, std::string_view name) {
  http::KVList list;
  for (const std::string& v :
       r.header.Values("Cookie") ? *r.header.Values("Cookie") : std::vector<std::string>{}) {
    http::ParseRequestCookies(list, v);
  }
  if (const http::ArgsKV* kv = list.Find(name)) return kv->value;
  return std::nullopt;
}

class CookieStore : public SessionStore {
 public:
  CookieStore(std::string auth, std::string encrypt)
      : codec_(std::move(auth), std::move(encrypt)) {}

  Result<Session> Get(Request& r, std::string_view name) override {
    std::optional<std::string> cookie = RequestCookie(r, name);
    if (!cookie) return New(name);
    Result<std::string> plain = codec_.Decode(name, *cookie, options.max_age);
    if (!plain.has_value()) return plain.error();
    return Load(name, *plain);
  }
  Session New(std::string_view name) override { return Session{std::string(name), {}, {}}; }
  Error Save(ResponseWriter& w, const Session& s) override {
    Result<std::string> text = Payload(s);
    if (!text.has_value()) return text.error();
    Result<std::string> value = codec_.Encode(s.name, *text);
    if (!value.has_value()) return value.error();
    if (value->size() > 4096) return NewError("securecookie: the value is too long");
    w.Header().Add("Set-Cookie", SetCookieLine(s.name, *value, options, false));
    return Error();
  }

 protected:
  virtual Result<std::string> Payload(const Session& s) { return json::Write(s.values); }
  virtual Result<Session> Load(std::string_view name, std::string_view plain) {
    Result<value::Value> v = json::Read(plain);
    if (!v.has_value() || !v->is_map()) return kErrSessionNotValid;
    return Session{std::string(name), {}, v->AsMap()};
  }
  Codec codec_;
};

class FileStore final : public CookieStore {
 public:
  FileStore(std::string dir, std::string auth, std::string encrypt)
      : CookieStore(std::move(auth), std::move(encrypt)), dir_(std::move(dir)) {}

  Session New(std::string_view name) override {
    return Session{std::string(name), util::GenerateRandomString(32), {}};
  }

 private:
  // The cookie carries only the id; the values go to the session's file.
  Result<std::string> Payload(const Session& s) override {
    Result<std::string> text = json::Write(s.values);
    if (!text.has_value()) return text.error();
    std::string path = util::JoinPath({dir_, "session_" + s.id});
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return NewError("session file " + path + ": " + std::strerror(errno));
    bool ok = ::write(fd, text->data(), text->size()) == static_cast<ssize_t>(text->size());
    ::close(fd);
    if (!ok) return NewError("session file " + path + ": short write");
    return s.id;
  }
  Result<Session> Load(std::string_view name, std::string_view id) override {
    for (char c : id) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return kErrSessionNotValid;
    }
    std::ifstream in(util::JoinPath({dir_, "session_" + std::string(id)}));
    if (!in) return Session{std::string(name), std::string(id), {}};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Result<value::Value> v = json::Read(text);
    if (!v.has_value() || !v->is_map()) return kErrSessionNotValid;
    return Session{std::string(name), std::string(id), v->AsMap()};
  }
  std::string dir_;
};

// The configured secret, else the node's stored one, else a new one. Stored secrets are sealed
// with the keystore entry kSessionSealKeyName, so the key-value store never holds them in the
// clear; a secret that cannot be read back counts as absent, and one that cannot be sealed or
// stored is used by this process only (logged).
std::string Secret(const std::string& configured, std::string_view bucket, std::string_view key) {
  if (!configured.empty()) return configured;
  Result<std::optional<std::string>> stored = kv::GetValue(bucket, key);
  if (stored.has_value() && stored->has_value() && !(*stored)->empty()) {
    Result<std::string> plain = OpenStoredSecret(kSessionSealKeyName, **stored);
    if (plain.has_value() && !plain->empty()) return *plain;
    if (!plain.has_value()) {
      log::Errorf("failed to read the stored session secret %s: %v", key, plain.error());
    }
  }
  std::string made = util::GenerateRandomString(kGeneratedSecretSize);
  Result<std::string> sealed = SealStoredSecret(kSessionSealKeyName, made);
  Error err = sealed.has_value() ? kv::AddValue(bucket, key, *sealed) : sealed.error();
  if (err) log::Errorf("failed to store the session secret %s: %v", key, err);
  return made;
}

}  // namespace

const Error kErrSessionNotValid = NewError("securecookie: the value is not valid");

std::unique_ptr<SessionStore> NewCookieStore(std::string auth_secret, std::string encrypt_secret) {
  return std::make_unique<CookieStore>(std::move(auth_secret), std::move(encrypt_secret));
}

Result<std::unique_ptr<SessionStore>> NewFileStore(std::string dir, std::string auth_secret,
                                                   std::string encrypt_secret) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return NewError("session store " + dir + ": " + ec.message());
  // Session files hold user state: only this user may list or read them.
  if (::chmod(dir.c_str(), 0700) != 0) {
    return NewError("session store " + dir + ": " + std::strerror(errno));
  }
  std::unique_ptr<SessionStore> s = std::make_unique<FileStore>(
      std::move(dir), std::move(auth_secret), std::move(encrypt_secret));
  return s;
}

config::CookieConfig NormalizeCookieSettings(config::CookieConfig c) {
  if (c.max_age < 0) c.max_age = 86400;
  if (c.path.empty()) c.path = "/";
  if (c.store.empty()) c.store = "cookie";
  return c;
}

SessionManager::SessionManager(std::string_view node_id, config::CookieConfig settings)
    : node_id_(node_id), settings_(std::move(settings)) {
  if (node_id.empty()) throw Panic("missing node ID");
  name_ = std::string(kSessionPrefix) + std::string(node_id);
}

void SessionManager::CleanupForeignSessionCookies(ResponseWriter& w, Request& r) {
  std::string_view header = r.header.Get("Cookie");
  if (header.size() < kForeignCookieCleanupBytes) return;
  http::KVList list;
  http::ParseRequestCookies(list, header);
  for (const http::ArgsKV& kv : list) {
    if (kv.key.starts_with(kSessionPrefix) && kv.key != name_) {
      w.Header().Add("Set-Cookie", SetCookieLine(kv.key, "", SessionOptions{}, true));
    }
  }
}

Result<SessionStore*> SessionManager::GetStore() {
  std::lock_guard lock(mu_);
  if (store_ != nullptr) return store_.get();
  config::CookieConfig c = NormalizeCookieSettings(settings_);
  std::string bucket = "cookiestore_" + node_id_;
  c.auth_secret = Secret(c.auth_secret, bucket, "AuthSecret");
  c.encrypt_secret = Secret(c.encrypt_secret, bucket, "EncryptSecret");
  if (c.store == "cookie") {
    store_ = NewCookieStore(c.auth_secret, c.encrypt_secret);
  } else {
    std::string dir = c.store_path;
    if (dir.empty()) {
      dir = util::JoinPath(
          {std::filesystem::temp_directory_path().string(), "session" + util::GetUUID()});
      log::Tracef("session store path is empty, using temp dir: %s", dir);
    }
    Result<std::unique_ptr<SessionStore>> fs = NewFileStore(dir, c.auth_secret, c.encrypt_secret);
    if (!fs.has_value()) return fs.error();
    store_ = std::move(*fs);
  }
  store_->options = SessionOptions{.path = c.path,
                                   .max_age = c.max_age,
                                   .domain = c.domain,
                                   .secure = c.secure,
                                   .http_only = true};
  return store_.get();
}

std::optional<value::Value> SessionManager::GetSession(ResponseWriter& w, Request& r,
                                                       std::string_view key) {
  CleanupForeignSessionCookies(w, r);
  Result<SessionStore*> store = GetStore();
  if (!store.has_value()) {
    log::Errorf("Session error: %v", store.error());
    return std::nullopt;
  }
  Result<Session> s = (*store)->Get(r, name_);
  if (!s.has_value()) {
    env::EnvPtr e = global::Env();
    if (e != nullptr && e->IsDebug) log::Errorf("Session error: %v", s.error());
    if (util::ContainStr(s.error().Message(), "the value is not valid")) {
      log::Warnf("Session corrupted, creating new session: %v", s.error());
      if (RequestCookie(r, name_)) {
        w.Header().Add("Set-Cookie", SetCookieLine(name_, "", SessionOptions{}, true));
      }
      Session fresh = (*store)->New(name_);
      if (Error err = (*store)->Save(w, fresh)) log::Warnf("Failed to save new session: %v", err);
    }
    return std::nullopt;
  }
  const value::Value* v = s->values.Find(key);
  if (v == nullptr) return std::nullopt;
  return *v;
}

std::optional<value::Value> GetSession(ResponseWriter& w, Request& r, std::string_view key) {
  static std::once_flag once;
  static SessionManager* manager = nullptr;
  std::call_once(once, [] {
    std::shared_ptr<const config::SystemConfig> sys = global::Env()->GetSystemConfig();
    manager = new SessionManager(sys->node.id, sys->web.cookie);  // kept for the process
  });
  return manager->GetSession(w, r, key);
}

}  // namespace qx::webapi
