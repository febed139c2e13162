// The file store (session_store.h): the cookie carries only the session id; the values go to
// the session's file.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/core/errors/errors.h"
#include "framework/core/util/file/file.h"
#include "framework/core/util/files.h"
#include "framework/core/util/strings.h"
#include "framework/core/webapi/session_cookie_store.h"
#include "framework/core/webapi/session_store.h"
#include "platform/json/json.h"

namespace qx::webapi {
namespace {

class FileStore final : public CookieStore {
 public:
  FileStore(std::string dir, std::string auth, std::string encrypt)
      : CookieStore(std::move(auth), std::move(encrypt)), dir_(std::move(dir)) {}

  Session New(std::string_view name) override {
    return Session{std::string(name), util::GenerateRandomString(32), {}};
  }

 private:
  Result<std::string> Payload(const Session& s) override {
    Result<std::string> text = json::Write(s.values);
    if (!text.has_value()) return text.error();
    // Replaced whole: a request reading the session while this one saves it (or a crash
    // during the save) must find the earlier values, not a half-written file.
    QX_RETURN_IF_ERROR(
        util::file::WriteFileAtomic(util::JoinPath({dir_, "session_" + s.id}), *text, 0600));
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

}  // namespace

Result<std::unique_ptr<SessionStore>> NewFileStore(std::string dir, std::string auth_secret,
                                                   std::string encrypt_secret) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return errors::New("session store " + dir + ": " + ec.message());
  // Session files hold user state: only this user may list or read them.
  if (::chmod(dir.c_str(), 0700) != 0) {
    return errors::New("session store " + dir + ": " + std::strerror(errno));
  }
  std::unique_ptr<SessionStore> s = std::make_unique<FileStore>(
      std::move(dir), std::move(auth_secret), std::move(encrypt_secret));
  return s;
}

}  // namespace qx::webapi
