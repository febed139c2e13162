#include "framework/core/webapi/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "framework/core/kv/kv.h"
#include "framework/core/util/values.h"
#include "tests/testing/temp_dir.h"

namespace qx::webapi {
namespace {

using ::testing::HasSubstr;

config::CookieConfig Secrets(std::string store = "cookie") {
  config::CookieConfig c;
  c.store = std::move(store);
  c.auth_secret = "auth-secret-for-tests";
  c.encrypt_secret = "encrypt-secret-for-tests";
  return c;
}

std::vector<std::string> SetCookies(ResponseRecorder& rec) {
  const std::vector<std::string>* v = rec.Header().Values("Set-Cookie");
  return v ? *v : std::vector<std::string>{};
}

// The cookie value a Set-Cookie line carries.
std::string ValueOf(const std::string& line) {
  size_t eq = line.find('='), semi = line.find(';');
  return line.substr(eq + 1, semi - eq - 1);
}

TEST(Session, ForeignCookieCleanupAtTheLimit) {
  SessionManager m("n1", Secrets());
  for (size_t total : {size_t{6143}, size_t{6144}}) {
    std::string header = "ZELVOR-SESSION-n2=a; ZELVOR-SESSION-n1=b; other=";
    header.append(total - header.size(), 'x');
    auto r = Request::New("GET", "/");
    r->header.Set("Cookie", header);
    ResponseRecorder rec;
    m.CleanupForeignSessionCookies(rec, *r);
    if (total < kForeignCookieCleanupBytes) {
      EXPECT_TRUE(SetCookies(rec).empty());
    } else {
      EXPECT_THAT(SetCookies(rec),
                  ::testing::ElementsAre("ZELVOR-SESSION-n2=; Path=/; Max-Age=0; HttpOnly"));
    }
  }
  EXPECT_THROW(SessionManager("", Secrets()), Panic);
}

TEST(Session, SettingsNormalised) {
  config::CookieConfig c;
  c.max_age = -5;
  config::CookieConfig n = NormalizeCookieSettings(c);
  EXPECT_EQ(n.max_age, 86400);
  EXPECT_EQ(n.path, "/");
  EXPECT_EQ(n.store, "cookie");
  c.max_age = 0;
  EXPECT_EQ(NormalizeCookieSettings(c).max_age, 0);
}

TEST(Session, CookieStoreRoundTripAndCorruption) {
  kv::RegisterKVHandler(nullptr);  // configured secrets never reach the key-value facade
  SessionManager m("n1", Secrets());
  Result<SessionStore*> store = m.GetStore();
  ASSERT_TRUE(store.has_value());
  Session s = (*store)->New(m.Name());
  s.values.Put("user_session_access_token", "tok");
  ResponseRecorder saved;
  ASSERT_FALSE((*store)->Save(saved, s));
  ASSERT_EQ(SetCookies(saved).size(), 1u);
  std::string cookie = ValueOf(SetCookies(saved)[0]);
  EXPECT_THAT(SetCookies(saved)[0], HasSubstr("; Path=/; HttpOnly"));  // max_age 0: no Max-Age
  EXPECT_EQ(cookie.find("tok"), std::string::npos);                    // sealed, not readable

  auto r = Request::New("GET", "/");
  r->header.Set("Cookie", m.Name() + "=" + cookie);
  ResponseRecorder rec;
  std::optional<value::Value> v = m.GetSession(rec, *r, "user_session_access_token");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->AsString(), "tok");
  EXPECT_FALSE(m.GetSession(rec, *r, "absent"));
  EXPECT_TRUE(SetCookies(rec).empty());

  // One changed byte: the session is expired and replaced, and the key is not found.
  std::string bad = cookie;
  bad[bad.size() / 2] = bad[bad.size() / 2] == 'A' ? 'B' : 'A';
  auto br = Request::New("GET", "/");
  br->header.Set("Cookie", m.Name() + "=" + bad);
  ResponseRecorder repaired;
  EXPECT_FALSE(m.GetSession(repaired, *br, "user_session_access_token"));
  std::vector<std::string> lines = SetCookies(repaired);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], m.Name() + "=; Path=/; Max-Age=0; HttpOnly");
  auto fresh = Request::New("GET", "/");
  fresh->header.Set("Cookie", m.Name() + "=" + ValueOf(lines[1]));
  ResponseRecorder again;
  EXPECT_FALSE(m.GetSession(again, *fresh, "user_session_access_token"));
  EXPECT_TRUE(SetCookies(again).empty());  // the replacement verifies

  // Another node's secrets do not open this node's cookie.
  config::CookieConfig other = Secrets();
  other.auth_secret = "different";
  SessionManager m2("n1", other);
  ResponseRecorder foreign;
  EXPECT_FALSE(m2.GetSession(foreign, *r, "user_session_access_token"));
  EXPECT_EQ(SetCookies(foreign).size(), 2u);
}

TEST(Session, FileStoreKeepsValuesInAPrivateDirectory) {
  testing::TempDir dir;
  config::CookieConfig c = Secrets("file");
  c.store_path = dir.Path("sessions/nested");
  SessionManager m("n1", c);
  Result<SessionStore*> store = m.GetStore();
  ASSERT_TRUE(store.has_value());
  struct stat st {};
  ASSERT_EQ(::stat(c.store_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Session s = (*store)->New(m.Name());
  s.values.Put("k", 5);
  ResponseRecorder saved;
  ASSERT_FALSE((*store)->Save(saved, s));
  auto r = Request::New("GET", "/");
  r->header.Set("Cookie", m.Name() + "=" + ValueOf(SetCookies(saved)[0]));
  ResponseRecorder rec;
  std::optional<value::Value> v = m.GetSession(rec, *r, "k");
  ASSERT_TRUE(v);
  EXPECT_EQ(util::InterfaceToInt(*v), 5);
}

// An in-memory key-value store.
class MemoryKV final : public kv::KVStore {
 public:
  Result<std::optional<std::string>> GetValue(std::string_view b, std::string_view k) override {
    auto it = data.find(std::string(b) + "/" + std::string(k));
    if (it == data.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Error AddValue(std::string_view b, std::string_view k, std::string_view v) override {
    data[std::string(b) + "/" + std::string(k)] = v;
    return Error();
  }
  Result<bool> ExistsKey(std::string_view b, std::string_view k) override {
    return data.count(std::string(b) + "/" + std::string(k)) > 0;
  }
  Error DeleteKey(std::string_view, std::string_view) override { return Error(); }
  std::map<std::string, std::string> data;
};

TEST(Session, GeneratedSecretsAreStoredAndReused) {
  auto kvs = std::make_shared<MemoryKV>();
  kv::RegisterKVHandler(kvs);
  config::CookieConfig c;
  c.auth_secret = "configured";
  SessionManager m("n9", c);
  ASSERT_TRUE(m.GetStore().has_value());
  EXPECT_EQ(kvs->data.count("cookiestore_n9/AuthSecret"), 0u);
  ASSERT_EQ(kvs->data.count("cookiestore_n9/EncryptSecret"), 1u);
  EXPECT_EQ(kvs->data["cookiestore_n9/EncryptSecret"].size(), 32u);

  // A second process of the node opens the first one's cookies.
  Session s = (*m.GetStore())->New(m.Name());
  s.values.Put("a", "b");
  ResponseRecorder saved;
  ASSERT_FALSE((*m.GetStore())->Save(saved, s));
  SessionManager later("n9", c);
  auto r = Request::New("GET", "/");
  r->header.Set("Cookie", m.Name() + "=" + ValueOf(SetCookies(saved)[0]));
  ResponseRecorder rec;
  EXPECT_TRUE(later.GetSession(rec, *r, "a")) << ::testing::PrintToString(SetCookies(rec));
  kv::RegisterKVHandler(nullptr);
}

}  // namespace
}  // namespace qx::webapi
