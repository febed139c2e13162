#include "framework/core/keystore/keystore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/core/config/config.h"
#include "framework/lib/conftree/unpack.h"
#include "platform/process/environ.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/matchers.h"

namespace qx::keystore {
namespace {

using ::qx::testing::IsOk;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void Write(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary) << data;
}
uint32_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

class AppKeystoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qx_appks_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    dir_ = base_ + "/.keystore";
    ASSERT_THAT(process::Setenv("KEYSTORE_PATH", base_), IsOk());
    Reset();
  }
  void TearDown() override {
    Reset();
    SetDataDirSource(nullptr);
    EXPECT_THAT(process::Unsetenv("KEYSTORE_PATH"), IsOk());
    fs::remove_all(base_);
  }

  std::string base_;
  std::string dir_;
};

TEST_F(AppKeystoreTest, FirstOpeningMakesTheDirectoryPasswordAndStore) {
  Result<std::shared_ptr<Keystore>> ks = GetOrInitKeystore();
  ASSERT_TRUE(ks) << ks.error().Message();
  EXPECT_EQ(Mode(dir_), 0750u);
  EXPECT_EQ(Mode(dir_ + "/key"), 0600u);
  EXPECT_EQ(Mode(dir_ + "/ks"), 0600u);
  const std::string password = Read(dir_ + "/key");
  ASSERT_EQ(password.size(), 32u);
  EXPECT_EQ(password.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
  EXPECT_EQ(GetValue("nothing").value_or("unset"), "");
  EXPECT_EQ(GetValue("absent").error(), kErrKeyDoesntExists);
  // The same keystore for every caller.
  EXPECT_EQ(GetOrInitKeystore()->get(), ks->get());

  ASSERT_THAT(SetValue("token", "t0k3n"), IsOk());
  Reset();
  EXPECT_EQ(Read(dir_ + "/key"), password);  // an existing password is kept
  EXPECT_EQ(GetValue("token").value_or(""), "t0k3n");
}

// Every opening stores "nothing" and saves: the store is sealed again under a fresh salt and
// nonce, its secrets kept; a store that does not open (another password) is the opening's error.
TEST_F(AppKeystoreTest, EveryOpeningSealsTheStoreAgain) {
  ASSERT_TRUE(GetOrInitKeystore());
  ASSERT_THAT(SetValue("token", "t0k3n"), IsOk());
  const std::string first = Read(dir_ + "/ks");
  Reset();
  ASSERT_TRUE(GetOrInitKeystore());
  const std::string second = Read(dir_ + "/ks");
  ASSERT_EQ(second.substr(0, 2), "v1");
  // Salt and nonce (the first 76 bytes, 101 Base64 characters after "v1") are new.
  EXPECT_NE(second.substr(2, 100), first.substr(2, 100));
  EXPECT_EQ(GetValue("token").value_or(""), "t0k3n");

  // A store without "nothing" (made by other means) gets it back.
  Result<std::shared_ptr<FileKeystore>> other =
      NewFileKeystoreWithPassword(dir_ + "/ks", NewSecureString(Read(dir_ + "/key")));
  ASSERT_TRUE(other);
  ASSERT_THAT((*other)->Delete("nothing"), IsOk());
  ASSERT_THAT((*other)->Save(), IsOk());
  Reset();
  ASSERT_TRUE(GetOrInitKeystore());
  other = NewFileKeystoreWithPassword(dir_ + "/ks", NewSecureString(Read(dir_ + "/key")));
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->Retrieve("nothing").value_or(SecureString("unset")).Get(), "");

  Reset();
  Write(dir_ + "/key", "another password");
  Result<std::shared_ptr<Keystore>> bad = GetOrInitKeystore();
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("could not decrypt the keystore"), std::string::npos);
}

TEST_F(AppKeystoreTest, PasswordFileIsUsedByteForByte) {
  fs::create_directory(dir_);
  Write(dir_ + "/key", "pw\n");
  {
    Result<std::shared_ptr<FileKeystore>> ks =
        NewFileKeystoreWithPassword(dir_ + "/ks", NewSecureString("pw\n"));
    ASSERT_TRUE(ks);
    ASSERT_THAT((*ks)->Store("db", "secret"), IsOk());
    ASSERT_THAT((*ks)->Save(), IsOk());
  }
  EXPECT_EQ(GetValue("db").value_or(""), "secret");

  Write(dir_ + "/key", "pw");  // the newline was part of the password
  Reset();
  Result<std::string> v = GetValue("db");
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().Message().find("could not decrypt the keystore"), std::string::npos);
}

TEST_F(AppKeystoreTest, BaseDirectory) {
  SetDataDirSource([] { return Result<std::string>(std::string("/data/node1")); });
  EXPECT_EQ(GetKeystoreBasePath().value_or(""), base_);
  ASSERT_THAT(process::Setenv("KEYSTORE_PATH", ""), IsOk());
  EXPECT_EQ(GetKeystoreBasePath().value_or("x"), "");
  ASSERT_THAT(process::Unsetenv("KEYSTORE_PATH"), IsOk());
  EXPECT_EQ(GetKeystoreBasePath().value_or(""), "/data/node1");
}

struct Creds {
  std::string user;
  std::string password;
  std::string fallback;
  static const conftree::FieldTable<Creds>& ConfigFields() {
    static const conftree::FieldTable<Creds> kFields{
        QX_CONF_FIELD(Creds, user),
        QX_CONF_FIELD(Creds, password),
        QX_CONF_FIELD(Creds, fallback),
    };
    return kFields;
  }
};

constexpr std::string_view kCredsYAML =
    "user: $[[other.name]]\n"
    "password: $[[keystore.db]]\n"
    "fallback: $[[keystore.absent:none]]\n";

TEST_F(AppKeystoreTest, ResolverAnswersKeystoreNamesOnly) {
  ASSERT_THAT(SetValue("db", "0042"), IsOk());
  Result<config::Config> cfg = config::NewConfigWithYAML(kCredsYAML, "creds.yml");
  ASSERT_TRUE(cfg) << cfg.error().Message();
  Creds c;
  Error err = cfg->Unpack(&c, {GetVariableResolver()});
  ASSERT_THAT(err, IsOk()) << err.Message();
  EXPECT_EQ(c.password, "0042");  // plain text, not a number
  EXPECT_EQ(c.fallback, "none");
  EXPECT_EQ(c.user, "$[[other.name]]");
}

TEST_F(AppKeystoreTest, UnavailableKeystoreFailsTheReference) {
  fs::create_directory(dir_);
  Write(dir_ + "/ks", "v1garbage");
  Result<config::Config> cfg = config::NewConfigWithYAML(kCredsYAML, "creds.yml");
  ASSERT_TRUE(cfg);
  Creds c;
  Error err = cfg->Unpack(&c, {GetVariableResolver()});
  ASSERT_TRUE(err) << "password became: " << c.password;
  EXPECT_NE(err.Message().find("keystore is unavailable: could not decrypt the keystore"),
            std::string::npos)
      << err.Message();
  EXPECT_EQ(c.password, "");
}

TEST_F(AppKeystoreTest, WatchReloadsAReplacedStore) {
  ASSERT_TRUE(GetOrInitKeystore());
  const std::string password = Read(dir_ + "/key");
  runtime::Run([&] {
    runtime::Spawn([] { Watch(); });
    // Waits for the watch to see a change: bounded, the event arrives within milliseconds.
    auto until = [](const std::function<bool()>& done) {
      for (int i = 0; i < 500 && !done(); ++i) runtime::Sleep(10ms);
      return done();
    };
    // Another process saves a new secret: its save replaces "ks" by rename.
    Result<std::shared_ptr<FileKeystore>> other =
        NewFileKeystoreWithPassword(dir_ + "/ks", NewSecureString(password));
    ASSERT_TRUE(other);
    ASSERT_THAT((*other)->Store("fresh", "1"), IsOk());
    ASSERT_THAT((*other)->Save(), IsOk());
    EXPECT_TRUE(until([] { return GetValue("fresh").value_or("") == "1"; }));

    // A damaged replacement makes the keystore unavailable until a good one arrives.
    Write(dir_ + "/bad", "v1AAAA");
    fs::rename(dir_ + "/bad", dir_ + "/ks");
    EXPECT_TRUE(until([] { return !GetValue("fresh"); }));
    // A save rereads the file first, so it refuses to write over a damaged store; starting
    // the store over replaces it.
    ASSERT_THAT((*other)->Store("fresh", "2"), IsOk());
    EXPECT_TRUE((*other)->Save());
    ASSERT_THAT((*other)->Create(true), IsOk());
    ASSERT_THAT((*other)->Store("fresh", "2"), IsOk());
    ASSERT_THAT((*other)->Save(), IsOk());
    EXPECT_TRUE(until([] { return GetValue("fresh").value_or("") == "2"; }));
    CloseWatch();
  });
}

}  // namespace
}  // namespace qx::keystore
