#include "framework/core/webapi/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "framework/core/keystore/keystore.h"
#include "framework/core/keystore/stored_secret.h"
#include "framework/core/kv/kv.h"
#include "framework/core/util/values.h"
#include "framework/core/webapi/session_codec.h"
#include "platform/process/environ.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/matchers.h"
#include "tests/testing/memory_kv.h"
#include "tests/testing/temp_dir.h"

namespace qx::webapi {
namespace {

using ::qx::testing::IsOk;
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
  ASSERT_THAT((*store)->Save(saved, s), IsOk());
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

// The maximum age counts from the cookie's stamp; one of any size, up to the largest a
// setting holds, reads as "no sooner than that".
TEST(Session, CodecMaximumAge) {
  runtime::VirtualClock clock;
  SessionCodec codec("auth", "encrypt");
  Result<std::string> sealed = codec.Encode("name", "plain");
  ASSERT_TRUE(sealed.has_value());
  clock.Advance(std::chrono::seconds(61));
  EXPECT_EQ(codec.Decode("name", *sealed, 0).value_or("refused"), "plain");
  EXPECT_EQ(codec.Decode("name", *sealed, 61).value_or("refused"), "plain");
  EXPECT_EQ(codec.Decode("name", *sealed, 60).value_or("refused"), "refused");
  EXPECT_EQ(codec.Decode("name", *sealed, INT64_MAX).value_or("refused"), "plain");
  EXPECT_EQ(codec.Decode("other", *sealed, 0).value_or("refused"), "refused");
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
  ASSERT_THAT((*store)->Save(saved, s), IsOk());
  auto r = Request::New("GET", "/");
  r->header.Set("Cookie", m.Name() + "=" + ValueOf(SetCookies(saved)[0]));
  ResponseRecorder rec;
  std::optional<value::Value> v = m.GetSession(rec, *r, "k");
  ASSERT_TRUE(v);
  EXPECT_EQ(util::InterfaceToInt(*v), 5);

  // A request that reads the session while another one saves it reads the values before or
  // after that save, never a half-written file (which reads as a corrupted session, and a
  // corrupted session is replaced by an empty one).
  std::atomic<bool> saving{true};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      Session next = s;
      next.values.Put("k", std::string(i % 2 == 0 ? 1 << 18 : 1 << 10, 'x'));
      ResponseRecorder w;
      EXPECT_THAT((*store)->Save(w, next), IsOk());
    }
    saving.store(false);
  });
  int reads = 0;
  int failed = 0;
  while (saving.load() || reads == 0) {
    ++reads;
    if (!(*store)->Get(*r, m.Name()).has_value()) ++failed;
  }
  writer.join();
  EXPECT_EQ(failed, 0) << "of " << reads << " reads";
}

// Generated secrets live in the key-value facade, sealed with a key of the application
// keystore; both are real here (an in-memory store, a keystore in a temporary directory).
class StoredSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_THAT(process::Setenv("KEYSTORE_PATH", dir_.Path("")), IsOk());
    keystore::Reset();
    kv::RegisterKVHandler(kvs_);
  }
  void TearDown() override {
    kv::RegisterKVHandler(nullptr);
    keystore::Reset();
    EXPECT_THAT(process::Unsetenv("KEYSTORE_PATH"), IsOk());
  }

  // The cookie a store with these secrets saves for {"a": "b"}.
  static std::string CookieFor(const std::string& name, std::string auth, std::string encrypt) {
    std::unique_ptr<SessionStore> store = NewCookieStore(std::move(auth), std::move(encrypt));
    Session s = store->New(name);
    s.values.Put("a", "b");
    ResponseRecorder saved;
    EXPECT_THAT(store->Save(saved, s), IsOk());
    return ValueOf(SetCookies(saved).at(0));
  }

  // Whether the manager reads "a" from the cookie.
  static bool Opens(SessionManager& m, const std::string& cookie) {
    auto r = Request::New("GET", "/");
    r->header.Set("Cookie", m.Name() + "=" + cookie);
    ResponseRecorder rec;
    return m.GetSession(rec, *r, "a").has_value();
  }

  testing::TempDir dir_;
  std::shared_ptr<testing::MemoryKV> kvs_ = std::make_shared<testing::MemoryKV>();
};

TEST_F(StoredSecrets, SealedInTheStoreAndReadBackAfterARestart) {
  config::CookieConfig c;
  c.auth_secret = "configured";
  SessionManager m("n9", c);
  ASSERT_TRUE(m.GetStore().has_value());
  EXPECT_FALSE(kvs_->Stored("cookiestore_n9", "AuthSecret"));  // configured: never stored
  std::optional<std::string> stored = kvs_->Stored("cookiestore_n9", "EncryptSecret");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->starts_with("v1:")) << *stored;
  Result<std::string> secret = keystore::OpenStoredSecret(kSessionSealKeyName, *stored);
  ASSERT_TRUE(secret.has_value()) << secret.error().Message();
  EXPECT_THAT(*secret, ::testing::MatchesRegex("[a-z0-9]{32}"));
  EXPECT_EQ(stored->find(*secret), std::string::npos);

  // The generated secret is the one in use...
  std::string cookie = CookieFor(m.Name(), "configured", *secret);
  EXPECT_TRUE(Opens(m, cookie));
  // ...and a later process of the node, with the keystore opened anew from its files, reads it
  // back instead of making another.
  keystore::Reset();
  SessionManager later("n9", c);
  EXPECT_TRUE(Opens(later, cookie));
  EXPECT_EQ(kvs_->Adds(), 1);
}

TEST_F(StoredSecrets, PlainAndUnreadableStoredValues) {
  // A value stored in the clear by an older process is still used.
  const std::string legacy = "0123456789abcdefghijklmnopqrstuv";
  ASSERT_THAT(kvs_->AddValue("cookiestore_n7", "AuthSecret", legacy), IsOk());
  ASSERT_THAT(kvs_->AddValue("cookiestore_n7", "EncryptSecret", legacy), IsOk());
  SessionManager m("n7", config::CookieConfig{});
  EXPECT_TRUE(Opens(m, CookieFor(m.Name(), legacy, legacy)));
  EXPECT_EQ(kvs_->Adds(), 2);

  // A sealed value the keystore's key no longer opens counts as absent: a new secret is made
  // and stored sealed in its place.
  Result<std::string> foreign = keystore::SealStoredSecret("another.seal_key", legacy);
  ASSERT_TRUE(foreign.has_value());
  ASSERT_THAT(kvs_->AddValue("cookiestore_n8", "AuthSecret", *foreign), IsOk());
  ASSERT_THAT(kvs_->AddValue("cookiestore_n8", "EncryptSecret", *foreign), IsOk());
  SessionManager other("n8", config::CookieConfig{});
  ASSERT_TRUE(other.GetStore().has_value());
  std::optional<std::string> replaced = kvs_->Stored("cookiestore_n8", "AuthSecret");
  ASSERT_TRUE(replaced);
  EXPECT_NE(*replaced, *foreign);
  EXPECT_TRUE(keystore::OpenStoredSecret(kSessionSealKeyName, *replaced).has_value());
  EXPECT_FALSE(Opens(other, CookieFor(other.Name(), legacy, legacy)));
}

}  // namespace
}  // namespace qx::webapi
