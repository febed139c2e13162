#include "framework/core/keystore/cmd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <ext/stdio_filebuf.h>
#include <filesystem>
#include <sstream>
#include <thread>

#include "framework/core/keystore/keystore.h"
#include "platform/process/environ.h"
#include "tests/testing/matchers.h"

namespace qx::keystore {
namespace {

using ::qx::testing::IsOk;

namespace fs = std::filesystem;

struct CmdRun {
  int status;
  std::string out;
  std::string err;
};

CmdRun Cmd(std::vector<std::string> args, std::string input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int status = RunCmd(args, {in, out, err, -1});
  return {status, out.str(), err.str()};
}

class KeystoreCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qx_kscmd_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    ASSERT_THAT(process::Setenv("KEYSTORE_PATH", base_), IsOk());
    Reset();
  }
  void TearDown() override {
    Reset();
    EXPECT_THAT(process::Unsetenv("KEYSTORE_PATH"), IsOk());
    fs::remove_all(base_);
  }
  std::vector<std::string> Keys() {
    CmdRun r = Cmd({"list"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> keys;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) keys.push_back(l);
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  std::string base_;
};

constexpr std::string_view kUsage =
    "usage : keystore <command> [<args>]\n"
    "These are common keystore commands used in various situations:\n"
    "add\tAdd keystore secret\n"
    "list\tList keystore keys\n"
    "remove\tremove keystore secret\n";

TEST_F(KeystoreCmdTest, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{}, 1, std::string(kUsage)},
      {{"frobnicate"},
       2,
       "Unrecognized command \"frobnicate\". Command must be one of: add, list, remove\n"},
      {{"List"}, 2, "Unrecognized command \"List\". Command must be one of: add, list, remove\n"},
      {{"-x", "list"}, 2, ""},
      {{"-h"}, 0, ""},
      {{"add"}, 1, "failed to add the secret: no key provided\n"},
      {{"add", "k", "--bogus"}, 2, ""},
      {{"remove"}, 1, "failed to remove the secret: no key provided\n"},
  };
  for (const Case& c : cases) {
    CmdRun r = Cmd(c.args);
    std::string words;
    for (const auto& a : c.args) words += a + " ";
    EXPECT_EQ(r.status, c.status) << words;
    EXPECT_EQ(r.out, c.out) << words;
  }
  EXPECT_NE(Cmd({"-x", "list"}).err.find("unknown option: -x"), std::string::npos);
  const std::string add_help = Cmd({"add", "k", "--bogus"}).err;
  EXPECT_NE(add_help.find("Use the stdin as the source of the secret"), std::string::npos);
  EXPECT_NE(add_help.find("Override the existing key"), std::string::npos);
}

TEST_F(KeystoreCmdTest, AddListRemoveWithPipedInput) {
  CmdRun r = Cmd({"add", "--stdin", " token "}, "s3cret\r\n\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "success\n");
  r = Cmd({"add", "db"}, "first line\nsecond line\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Enter value for db: \nsuccess\n");
  EXPECT_EQ(Keys(), (std::vector<std::string>{"db", "nothing", "token"}));

  // Another process: everything comes from the files.
  Reset();
  EXPECT_EQ(GetValue("token").value_or(""), "s3cret");
  EXPECT_EQ(GetValue("db").value_or(""), "first line");

  r = Cmd({"add", "token", "--stdin"}, "other");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "the secret token already exist in the keystore use `--force` to replace it\n\n");
  r = Cmd({"add", "db"}, "\n");  // the prompt's default is no
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Secret db already exists, Overwrite? [y/N]: Exiting without modifying keystore.\n");
  r = Cmd({"add", "db"}, "y\nreplaced\n");
  EXPECT_EQ(r.status, 0) << r.out;
  r = Cmd({"add", "--force", "--stdin", "token"}, "forced");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(GetValue("db").value_or(""), "replaced");
  EXPECT_EQ(GetValue("token").value_or(""), "forced");

  r = Cmd({"add", "db"}, "");  // the answer cannot be read
  EXPECT_EQ(r.status, 1);
  r = Cmd({"add", "fresh"}, "");  // the value cannot be read
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("could not read value from the input, error: EOF"), std::string::npos);

  EXPECT_EQ(Cmd({"remove", "token"}).status, 0);
  r = Cmd({"remove", "never-there"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Keys(), (std::vector<std::string>{"db", "nothing"}));
}

TEST_F(KeystoreCmdTest, UnavailableKeystoreIsReported) {
  fs::create_directory(base_ + "/.keystore");
  FILE* f = std::fopen((base_ + "/.keystore/ks").c_str(), "w");
  std::fputs("v2", f);
  std::fclose(f);
  CmdRun r = Cmd({"list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "init keystore error: keystore format doesn't match expected version: 'v1' got "
            "'v2'\n\n");
}

TEST_F(KeystoreCmdTest, ConcurrentAddProcessesKeepBothSecrets) {
  constexpr int kProcs = 2;
  constexpr int kKeys = 3;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      for (int k = 0; k < kKeys && status == 0; ++k) {
        // Each add is a process's whole run: open from the files, add, save.
        Reset();
        const std::string key = "p" + std::to_string(p) + "k" + std::to_string(k);
        status = Cmd({"add", "--stdin", key}, key).status;
      }
      ::_exit(status);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Reset();
  std::vector<std::string> keys = Keys();
  EXPECT_EQ(keys.size(), static_cast<size_t>(kProcs * kKeys + 1)) << ::testing::PrintToString(keys);
  for (int p = 0; p < kProcs; ++p) {
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "p" + std::to_string(p) + "k" + std::to_string(k);
      EXPECT_EQ(GetValue(key).value_or(""), key);
    }
  }
}

TEST_F(KeystoreCmdTest, PromptOnATerminalHidesTheSecret) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  __gnu_cxx::stdio_filebuf<char> buf(::dup(slave), std::ios::in);
  std::istream in(&buf);
  std::ostringstream out, err;
  bool echo_was_off = false;
  std::thread typist([&] {
    // Types the secret once the prompt has turned echo off (bounded wait).
    for (int i = 0; i < 2000; ++i) {
      struct termios t {};
      ASSERT_EQ(::tcgetattr(slave, &t), 0);
      if (!(t.c_lflag & ECHO)) {
        echo_was_off = true;
        break;
      }
      std::this_thread::yield();
      ::usleep(1000);
    }
    ASSERT_EQ(::write(master, "hidden\n", 7), 7);
  });
  const std::vector<std::string> args{"add", "pty"};
  const int status = RunCmd(args, {in, out, err, slave});
  typist.join();
  EXPECT_EQ(status, 0) << out.str();
  EXPECT_TRUE(echo_was_off);
  struct termios after {};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ECHO);  // restored
  EXPECT_EQ(GetValue("pty").value_or(""), "hidden");
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace qx::keystore
