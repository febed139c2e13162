#include "framework/lib/keystore/file_keystore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "framework/lib/conftree/errors.h"
#include "framework/lib/keystore/sealed.h"
#include "platform/format/format.h"
#include "tests/testing/matchers.h"

namespace qx::keystore {
namespace {

using ::qx::testing::IsOk;

namespace fs = std::filesystem;

// Writes and reads store files with an independent implementation of the format (Debian's
// python3 with python3-cryptography), so that our reader and writer are checked against
// something other than each other.
constexpr const char* kPythonTool = R"PY(
import base64, json, os, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

def key(password, salt):
    return PBKDF2HMAC(algorithm=hashes.SHA512(), length=32, salt=salt,
                      iterations=10000).derive(password)

mode, path, password = sys.argv[1], sys.argv[2], open(sys.argv[3], 'rb').read()
if mode == 'write':
    entries = json.loads(sys.stdin.read())
    doc = {k: {'value': base64.b64encode(v.encode()).decode()} for k, v in entries.items()}
    plain = (json.dumps(doc, sort_keys=True, separators=(',', ':')) + '\n').encode()
    salt, nonce = os.urandom(64), os.urandom(12)
    sealed = AESGCM(key(password, salt)).encrypt(nonce, plain, None)
    open(path, 'wb').write(b'v1' + base64.b64encode(salt + nonce + sealed))
else:
    raw = open(path, 'rb').read()
    assert raw[:2] == b'v1'
    rec = base64.b64decode(raw[2:], validate=True)
    plain = AESGCM(key(password, rec[:64])).decrypt(rec[64:76], rec[76:], None)
    sys.stdout.write(plain.decode())
)PY";

class FileKeystoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qx_keystore_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/ks";
    Write(dir_ + "/tool.py", kPythonTool);
    Write(dir_ + "/password", "correct horse");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void Write(const std::string& path, std::string_view data) {
    std::ofstream(path, std::ios::binary) << data;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Runs the independent tool; returns its standard output.
  std::string Python(const std::string& mode, const std::string& input = "") {
    Write(dir_ + "/in.json", input);
    const std::string cmd = "/usr/bin/python3 " + dir_ + "/tool.py " + mode + " " + path_ + " " +
                            dir_ + "/password < " + dir_ + "/in.json > " + dir_ + "/out.txt";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return Read(dir_ + "/out.txt");
  }
  Result<std::shared_ptr<FileKeystore>> Open(std::string_view password = "correct horse") {
    return NewFileKeystoreWithPassword(path_, NewSecureString(password));
  }
  // A store file of "v1" and the Base64 of `record`.
  void WriteRecord(std::string_view record) { Write(path_, "v1" + detail::EncodeBase64(record)); }

  std::string dir_;
  std::string path_;
};

TEST_F(FileKeystoreTest, ReadsAStoreWrittenIndependently) {
  Python("write", R"({"db.password": "hunter2", "nothing": "", "token": "a\u00e9b"})");
  Result<std::shared_ptr<FileKeystore>> ks = Open();
  ASSERT_TRUE(ks) << ks.error().Message();
  EXPECT_EQ((*ks)->Retrieve("db.password")->Get(), "hunter2");
  EXPECT_EQ((*ks)->Retrieve("nothing")->Get(), "");
  EXPECT_EQ((*ks)->Retrieve("token")->Get(),
            "a\xc3\xa9"
            "b");
  EXPECT_EQ((*ks)->Retrieve("absent").error(), kErrKeyDoesntExists);
  EXPECT_TRUE((*ks)->IsPersisted());
  Result<config::Config> cfg = (*ks)->GetConfig();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->String("db.password", -1).value_or(""), "hunter2");
}

TEST_F(FileKeystoreTest, SavesWhatTheIndependentReaderReadsAndRoundTrips) {
  Result<std::shared_ptr<FileKeystore>> ks = Open();
  ASSERT_TRUE(ks) << ks.error().Message();
  EXPECT_FALSE((*ks)->IsPersisted());
  const std::string binary("\x00\xff\n\"<>", 6);
  ASSERT_THAT((*ks)->Store("b", binary), IsOk());
  ASSERT_THAT((*ks)->Store("a", "one"), IsOk());
  ASSERT_THAT((*ks)->Store("gone", "x"), IsOk());
  ASSERT_THAT((*ks)->Delete("gone"), IsOk());
  ASSERT_THAT((*ks)->Delete("never-there"), IsOk());
  ASSERT_THAT((*ks)->Save(), IsOk());
  const std::string first = Read(path_);
  // Exactly the plaintext the format fixes: keys ascending, Base64 values, one newline.
  EXPECT_EQ(Python("read"), "{\"a\":{\"value\":\"b25l\"},\"b\":{\"value\":\"AP8KIjw+\"}}\n");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));

  Result<std::shared_ptr<FileKeystore>> again = Open();
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ((*again)->Retrieve("b")->Get(), binary);
  std::vector<std::string> keys = *(*again)->List();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));

  // A save without changes writes nothing; with changes salt and nonce are fresh.
  ASSERT_THAT((*again)->Save(), IsOk());
  EXPECT_EQ(Read(path_), first);
  ASSERT_THAT((*again)->Store("a", "one"), IsOk());
  ASSERT_THAT((*again)->Save(), IsOk());
  EXPECT_NE(Read(path_), first);

  // Create empties the store; without override a left-over temporary file is refused.
  Write(path_ + ".tmp", "left over");
  Error err = (*again)->Create(false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().substr(0, 43 + path_.size()),
            "cannot open file to save the keystore to '" + path_ + "'");
  ASSERT_THAT((*again)->Create(true), IsOk());
  EXPECT_EQ(Python("read"), "{}\n");
}

TEST_F(FileKeystoreTest, LoadErrors) {
  const std::string decrypt = "could not decrypt the keystore: ";
  const std::string missing =
      decrypt + "missing information in the file for decrypting the keystore";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string want;
    std::string password = "correct horse";
  } cases[] = {
      {"wrong version", [&] { Write(path_, "v2AAAA"); },
       "keystore format doesn't match expected version: 'v1' got 'v2'"},
      {"empty file", [&] { Write(path_, ""); },
       "keystore format doesn't match expected version: 'v1' got ''"},
      {"version only", [&] { Write(path_, "v1"); }, "corrupt or empty keystore"},
      {"not Base64", [&] { Write(path_, "v1@@@@"); },
       decrypt + "could not read all the data from the encrypted file, error: illegal base64 data"},
      {"76 bytes", [&] { WriteRecord(std::string(76, 'x')); }, missing},
      {"77 bytes, shorter than the tag", [&] { WriteRecord(std::string(77, 'x')); },
       decrypt + "could not decrypt keystore data: message authentication failed"},
      {"91 bytes, shorter than the tag", [&] { WriteRecord(std::string(91, 'x')); },
       decrypt + "could not decrypt keystore data: message authentication failed"},
      {"92 bytes of noise", [&] { WriteRecord(std::string(92, 'x')); },
       decrypt + "could not decrypt keystore data: message authentication failed"},
      {"wrong password", [&] { Python("write", R"({"k": "v"})"); },
       decrypt + "could not decrypt keystore data: message authentication failed",
       "not the password"},
      {"one byte changed",
       [&] {
         Python("write", R"({"k": "v"})");
         std::string raw = Read(path_);
         raw[40] = raw[40] == 'A' ? 'B' : 'A';
         Write(path_, raw);
       },
       decrypt + "could not decrypt keystore data: message authentication failed"},
  };
  for (const Case& c : cases) {
    c.make();
    Result<std::shared_ptr<FileKeystore>> ks = Open(c.password);
    ASSERT_FALSE(ks) << c.name;
    EXPECT_EQ(ks.error().Message(), c.want) << c.name;
  }
}

TEST_F(FileKeystoreTest, MalformedEntriesAreAnError) {
  Result<std::string> sealed = detail::Seal("pw", "[1,2]\n");
  ASSERT_TRUE(sealed);
  WriteRecord(*sealed);
  EXPECT_FALSE(Open("pw"));
  sealed = detail::Seal("pw", "{\"k\":{\"value\":\"not base64!\"}}\n");
  WriteRecord(*sealed);
  EXPECT_FALSE(Open("pw"));
}

TEST_F(FileKeystoreTest, StrictModeChecksThePermissions) {
  Python("write", R"({"k": "v"})");
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  Result<std::shared_ptr<FileKeystore>> ks =
      NewFileKeystoreWithPasswordAndStrictPerms(path_, NewSecureString("correct horse"), true);
  ASSERT_FALSE(ks);
  EXPECT_EQ(ks.error().Message(),
            "file (\"" + path_ +
                "\") can only be writable and readable by the owner but the permissions are "
                "\"-rw-r--r--\" (to fix the permissions use: 'chmod go-wrx " +
                path_ + "')");
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  EXPECT_TRUE(
      NewFileKeystoreWithPasswordAndStrictPerms(path_, NewSecureString("correct horse"), true));
}

TEST_F(FileKeystoreTest, ConcurrentWritersKeepEachOthersSecrets) {
  ASSERT_TRUE(Open());
  constexpr int kWriters = 2;
  constexpr int kRounds = 5;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([this, w] {
      // Each writer has its own store object over the same files, as two processes would.
      Result<std::shared_ptr<FileKeystore>> ks = Open();
      ASSERT_TRUE(ks);
      for (int r = 0; r < kRounds; ++r) {
        const std::string key = "w" + std::to_string(w) + "." + std::to_string(r);
        ASSERT_THAT((*ks)->Store(key, key), IsOk());
        ASSERT_THAT((*ks)->Save(), IsOk());
      }
    });
  }
  for (auto& t : threads) t.join();
  Result<std::shared_ptr<FileKeystore>> ks = Open();
  ASSERT_TRUE(ks);
  EXPECT_EQ((*ks)->List()->size(), static_cast<size_t>(kWriters * kRounds));

  // A deletion by one object is not undone by another object's later save.
  Result<std::shared_ptr<FileKeystore>> other = Open();
  ASSERT_THAT((*ks)->Delete("w0.0"), IsOk());
  ASSERT_THAT((*ks)->Save(), IsOk());
  ASSERT_THAT((*other)->Store("late", "x"), IsOk());
  ASSERT_THAT((*other)->Save(), IsOk());
  Result<std::shared_ptr<FileKeystore>> last = Open();
  EXPECT_EQ((*last)->Retrieve("w0.0").error(), kErrKeyDoesntExists);
  EXPECT_EQ((*last)->Retrieve("late")->Get(), "x");
  EXPECT_EQ((*other)->Retrieve("w1.4")->Get(), "w1.4");
}

// A save starts from the file as it is on disk: written by another writer, put back as it was
// earlier, or unchanged since this object's own last save.
TEST_F(FileKeystoreTest, EachSaveStartsFromTheFileOnDisk) {
  Result<std::shared_ptr<FileKeystore>> ks = Open();
  ASSERT_TRUE(ks) << ks.error().Message();
  ASSERT_THAT((*ks)->Store("a", "1"), IsOk());
  ASSERT_THAT((*ks)->Save(), IsOk());
  const std::string first = Read(path_);

  Python("write", R"({"a": "1", "ext": "x"})");
  ASSERT_THAT((*ks)->Store("b", "2"), IsOk());
  ASSERT_THAT((*ks)->Save(), IsOk());
  ASSERT_THAT((*ks)->Store("c", "3"), IsOk());
  ASSERT_THAT((*ks)->Save(), IsOk());
  EXPECT_EQ(
      Python("read"),
      R"({"a":{"value":"MQ=="},"b":{"value":"Mg=="},"c":{"value":"Mw=="},"ext":{"value":"eA=="}})"
      "\n");

  Write(path_, first);
  ASSERT_THAT((*ks)->Store("d", "4"), IsOk());
  ASSERT_THAT((*ks)->Save(), IsOk());
  EXPECT_EQ(Python("read"), R"({"a":{"value":"MQ=="},"d":{"value":"NA=="}})"
                            "\n");
  EXPECT_EQ((*ks)->Retrieve("b").error(), kErrKeyDoesntExists);
}

TEST_F(FileKeystoreTest, ResolverAndSecureString) {
  Python("write", R"({"db": "0042"})");
  Result<std::shared_ptr<FileKeystore>> ks = Open();
  ASSERT_TRUE(ks);
  conftree::VariableResolver resolve = ResolverWrap(*ks);
  Result<conftree::Resolution> r = resolve("db");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "0042");
  EXPECT_EQ(r->parse_config, conftree::parse::PlainParseConfig);
  EXPECT_EQ(resolve("absent").error(), conftree::kErrMissingField);

  SecureString s = NewSecureString("hunter2");
  EXPECT_EQ(s.Get(), "hunter2");
  EXPECT_EQ(format::Sprintf("%v %+v %#v %s", s, s, s, s),
            "<SecureString> <SecureString> <SecureString> <SecureString>");
}

}  // namespace
}  // namespace qx::keystore
