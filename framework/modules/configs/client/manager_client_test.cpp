#include "framework/modules/configs/client/manager_client.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <any>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/global/registry.h"
#include "framework/core/keystore/keystore.h"
#include "framework/core/kv/kv.h"
#include "framework/modules/configs/client/client.h"
#include "framework/modules/configs/client/marker.h"
#include "framework/modules/configs/common/tokens.h"
#include "framework/modules/configs/config/files.h"
#include "platform/json/json.h"
#include "platform/process/environ.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_server.h"

namespace qx::configs::client {
namespace {

using ::qx::testing::Exchange;
using ::qx::testing::HasErrorText;
using ::qx::testing::InRuntime;
using ::qx::testing::IsOk;
using ::qx::testing::TestServer;
using ::testing::HasSubstr;
using ::testing::Not;

// One request as the fake manager saw it.
struct Seen {
  std::string path;
  std::string body;
  std::string api_token;
  std::string authorization;
  std::string enrollment;
  std::string content_type;
};

// A configuration manager on 127.0.0.1: `answer` gives status and body per request path;
// every request is recorded.
class FakeManager {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string headers;
  };
  using Answer = std::function<Reply(const std::string& path, const std::string& body)>;

  explicit FakeManager(Answer answer)
      : answer_(std::move(answer)), server_([this](Exchange& ex) { Serve(ex); }) {}

  std::string URL() const { return server_.URL(""); }
  std::vector<Seen> Requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  int Count(std::string_view path) const {
    int n = 0;
    for (const Seen& s : Requests()) n += s.path == path;
    return n;
  }

 private:
  void Serve(Exchange& ex) {
    Seen s;
    s.path = std::string(ex.req.Header.RequestURI());
    s.body = std::string(ex.req.Body());
    s.api_token = std::string(ex.req.Header.Peek("X-API-TOKEN"));
    s.authorization = std::string(ex.req.Header.Peek("Authorization"));
    s.enrollment = std::string(ex.req.Header.Peek("X-Enrollment-Token"));
    s.content_type = std::string(ex.req.Header.Peek("Content-Type"));
    {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(s);
    }
    Reply r = answer_(s.path, s.body);
    ex.Reply(r.status, r.body, r.headers);
  }

  Answer answer_;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
  TestServer server_;
};

// An in-memory key-value store, for the registration marker.
class MemoryKV : public kv::KVStore {
 public:
  Result<std::optional<std::string>> GetValue(std::string_view b, std::string_view k) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = data_.find(Key(b, k));
    if (it == data_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Error AddValue(std::string_view b, std::string_view k, std::string_view v) override {
    std::lock_guard<std::mutex> lock(mu_);
    data_[Key(b, k)] = std::string(v);
    return {};
  }
  Result<bool> ExistsKey(std::string_view b, std::string_view k) override {
    std::lock_guard<std::mutex> lock(mu_);
    return data_.count(Key(b, k)) > 0;
  }
  Error DeleteKey(std::string_view b, std::string_view k) override {
    std::lock_guard<std::mutex> lock(mu_);
    data_.erase(Key(b, k));
    return {};
  }

 private:
  static std::string Key(std::string_view b, std::string_view k) {
    return std::string(b) + "/" + std::string(k);
  }
  std::mutex mu_;
  std::map<std::string, std::string> data_;
};

std::optional<bool> ManagedSuccess() {
  std::optional<std::any> v = global::Lookup(kManagedSuccessKey);
  if (!v || !v->has_value()) return std::nullopt;
  return std::any_cast<bool>(*v);
}

class ManagerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_THAT(process::Setenv("KEYSTORE_PATH", dir_.Path("ks")), IsOk());
    keystore::Reset();
    dir_.Write("main.yml", "configs:\n  managed: true\n");
    std::filesystem::create_directories(dir_.Path("config"));
    std::filesystem::create_directories(dir_.Path("ks"));
    global::Register(kManagedSuccessKey, std::any());
  }
  void TearDown() override {
    kv::RegisterKVHandler(nullptr);
    keystore::Reset();
    EXPECT_THAT(process::Unsetenv("KEYSTORE_PATH"), IsOk());
  }

  // A published Env of application `version` whose manager servers are `servers`, with
  // `edit` applied to its settings.
  env::EnvPtr MakeEnv(std::vector<std::string> servers, std::string_view version = "1.30.5",
                      const std::function<void(::qx::config::SystemConfig&)>& edit = {}) {
    env::EnvPtr e = env::NewEnv("quorlix", "load generator", version, "1", "", "", "", "", "");
    ::qx::config::SystemConfig sys = *e->GetSystemConfig();
    sys.node.id = "node-1";
    sys.path.configs = dir_.Path("config");
    sys.configs.managed = true;
    sys.configs.servers = std::move(servers);
    if (edit) edit(sys);
    e->SetSystemConfig(std::move(sys));
    e->SetConfigFile(dir_.Path("main.yml"));
    global::RegisterEnv(e);
    return e;
  }

  testing::TempDir dir_;
};

// A 127.0.0.1 URL nobody listens on.
std::string RefusingURL() {
  std::string url;
  {
    TestServer gone([](Exchange& ex) { ex.Reply(200, ""); });
    url = gone.URL("");
  }
  return url;
}

TEST_F(ManagerClientTest, FailOverStopsAtTheFirstServerThatAnswers) {
  InRuntime([&] {
    FakeManager elsewhere([](auto&, auto&) { return FakeManager::Reply{200, "{}"}; });
    FakeManager moved([&](auto&, auto&) {
      return FakeManager::Reply{307, "", "Location: " + elsewhere.URL() + "/x\r\n"};
    });
    FakeManager failing([](auto&, auto&) { return FakeManager::Reply{500, " oops \n"}; });
    FakeManager never([](auto&, auto&) { return FakeManager::Reply{200, "{}"}; });
    ManagerClient client(
        MakeEnv({RefusingURL(), "ftp://127.0.0.1:1", moved.URL(), failing.URL(), never.URL()}));

    EXPECT_THAT(client.ConnectToManager(),
                HasErrorText("failed to register to config manager: status=500, body=oops"));
    EXPECT_EQ(moved.Count("/instance/_register"), 1);  // a redirect is not followed...
    EXPECT_EQ(elsewhere.Requests().size(), 0u);
    ASSERT_EQ(failing.Requests().size(), 1u);  // ...and moves on like a refused connection
    EXPECT_EQ(failing.Requests()[0].path, "/instance/_register");
    EXPECT_EQ(failing.Requests()[0].content_type, "application/json");
    EXPECT_EQ(never.Requests().size(), 0u);
    EXPECT_EQ(ManagedSuccess(), std::nullopt);

    ManagerClient none(MakeEnv({RefusingURL()}));
    Result<ManagerAnswer> lost = none.DoManagerRequest(util::Request{.Path = "/configs/_sync"});
    ASSERT_FALSE(lost.has_value());
    EXPECT_THAT(lost.error().Message(), HasSubstr("/configs/_sync"));
    EXPECT_THAT(ManagerClient(MakeEnv({})).ConnectToManager(),
                HasErrorText(std::string(kErrNoManager.Message())));
  });
}

TEST_F(ManagerClientTest, RegistrationOutcomes) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error;  // empty: no error
    bool success;       // CONFIG_MANAGED_SUCCESS and the marker
  };
  const Case cases[] = {
      {"approved", 200, R"({"approved":true})", "", true},
      {"pending", 200, R"({"approved":false})", "", false},
      {"empty body is pending", 200, "", "", false},
      {"exists at 409", 409, R"({"approved":true,"error":"instance exists"})", "", true},
      {"exists at 500", 500, "exists",
       "failed to register to config manager: status=500, "
       "body=exists",
       false},
      {"unreadable", 200, "approved", "unreadable config manager registration answer: ", false},
      {"forbidden", 403, "no", "failed to register to config manager: status=403, body=no", false},
      // One recovery (a second registration), whose own 401 finds the slot taken.
      {"unauthorized", 401, "", "unauthorized config manager registration", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<MemoryKV>();
    kv::RegisterKVHandler(store);
    global::Register(kManagedSuccessKey, std::any());
    testing::LogCapture logs(log::Level::kInfo);
    InRuntime([&] {
      FakeManager m([&](auto&, auto&) { return FakeManager::Reply{c.status, c.body}; });
      ManagerClient client(MakeEnv({m.URL()}));
      Error err = client.ConnectToManager();
      EXPECT_EQ(m.Requests().size(), c.status == 401 ? 2u : 1u);
      if (c.error.empty()) {
        EXPECT_THAT(err, IsOk());
      } else {
        ASSERT_TRUE(err);
        EXPECT_EQ(err.Message().substr(0, c.error.size()), c.error);
      }
    });
    EXPECT_EQ(ManagedSuccess().value_or(false), c.success);
    EXPECT_EQ(store->ExistsKey(kRegisteredBucket, "node-1").value_or(false), c.success);
    if (c.status == 200 && c.error.empty() && !c.success) {
      EXPECT_THAT(logs.Text(), HasSubstr("instance node-1 registered as PENDING on http://"));
    }
  }
}

TEST_F(ManagerClientTest, ManagerTokenAndMarkerAreKeptForLaterCalls) {
  auto store = std::make_shared<MemoryKV>();
  kv::RegisterKVHandler(store);
  InRuntime([&] {
    FakeManager m([](const std::string& path, auto&) {
      if (path == "/instance/_register") {
        return FakeManager::Reply{200, R"({"approved":true,"manager_token":" mt-1 "})"};
      }
      return FakeManager::Reply{200, R"({"changed":false})"};
    });
    env::EnvPtr e = MakeEnv({m.URL()}, "1.30.5", [](::qx::config::SystemConfig& s) {
      s.configs.enrollment_token = conftree::SecretString("enroll-me");
    });
    ManagerClient client(e);
    ASSERT_THAT(client.ConnectToManager(), IsOk());
    EXPECT_EQ(m.Requests().at(0).enrollment, "enroll-me");
    EXPECT_EQ(e->GetSystemConfig()->configs.manager.access_token.Get(), "mt-1");
    EXPECT_EQ(common::LoadTokenFromKeystore(common::kManagerTokenKey).value_or(""), "mt-1");

    client.SyncOnce();
    ASSERT_EQ(m.Requests().size(), 2u);
    EXPECT_EQ(m.Requests()[1].api_token, "mt-1");

    // The marker spares the next start the registration.
    ManagerClient restarted(e);
    ASSERT_THAT(restarted.ConnectToManager(), IsOk());
    EXPECT_EQ(m.Count("/instance/_register"), 1);
  });
}

TEST_F(ManagerClientTest, VersionGateForTheOfferedToken) {
  struct Case {
    std::string version;
    bool offers;
  };
  const Case cases[] = {
      {"1.30.4", false}, {"1.30.3", false},       {"1.2", false},         {"1.30.5", true},
      {"2.0", true},     {"1.0.0-dev", true},     {"1.0-SNAPSHOT", true}, {"", true},
      {"  ", true},      {"not-a-version", true},
  };
  for (const Case& c : cases) EXPECT_EQ(OffersAccessToken(c.version), c.offers) << c.version;

  InRuntime([&] {
    FakeManager m([](auto&, auto&) { return FakeManager::Reply{200, R"({"approved":false})"}; });
    for (const char* version : {"1.30.4", "1.30.5", "dev"}) {
      SCOPED_TRACE(version);
      ManagerClient client(MakeEnv({m.URL()}, version));
      ASSERT_THAT(client.ConnectToManager(), IsOk());
      Result<value::Value> body = json::Read(m.Requests().back().body);
      ASSERT_THAT(body, IsOk());
      EXPECT_EQ(body->Find("client")->Find("id")->AsString(), "node-1");
      const value::Value* token = body->Find("access_token");
      if (std::string_view(version) == "1.30.4") {
        EXPECT_EQ(token, nullptr);
        continue;
      }
      ASSERT_NE(token, nullptr);
      std::string own = common::LoadTokenFromKeystore(common::kInstanceAccessTokenKey).value();
      EXPECT_EQ(own.size(), 48u);
      EXPECT_EQ(token->Find("value")->AsString(), own);
      EXPECT_EQ(token->Find("name")->AsString(), "node-1 access token");
      EXPECT_EQ(token->Find("description")->AsString(),
                "Console to quorlix access token for instance node-1");
    }
  });
}

TEST_F(ManagerClientTest, AuthenticationChoice) {
  struct Case {
    const char* name;
    std::string access_token, keystore_token, user;
    std::string want_api_token, want_authorization;
  };
  const Case cases[] = {
      {"access token first", "at", "kt", "bob", "at", ""},
      {"then the keystore's token", "", "kt", "bob", "", "Bearer kt"},
      {"then basic", "", "", "bob", "", "Basic Ym9iOnB3"},  // bob:pw
      {"else none", "", "", "", "", ""},
  };
  InRuntime([&] {
    FakeManager m([](auto&, auto&) { return FakeManager::Reply{200, "{}"}; });
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_THAT(common::SaveTokenToKeystore(common::kManagerTokenKey, c.keystore_token), IsOk());
      ManagerClient client(MakeEnv({m.URL()}, "1.30.5", [&](::qx::config::SystemConfig& s) {
        s.configs.manager.access_token = conftree::SecretString(c.access_token);
        s.configs.manager.basic_auth.username = c.user;
        s.configs.manager.basic_auth.password = conftree::SecretString("pw");
      }));
      Result<ManagerAnswer> got = client.DoManagerRequest(util::Request{.Path = "/configs/_sync"});
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(got->server, m.URL());
      EXPECT_EQ(m.Requests().back().api_token, c.want_api_token);
      EXPECT_EQ(m.Requests().back().authorization, c.want_authorization);
    }
  });
}

TEST_F(ManagerClientTest, TwoUnauthorizedSyncsWithinTenSecondsReRegisterOnce) {
  runtime::VirtualClock clock;
  clock.SetAutoAdvance(false);
  InRuntime([&] {
    FakeManager m([](const std::string& path, auto&) {
      if (path == "/configs/_sync") return FakeManager::Reply{401, "expired"};
      return FakeManager::Reply{200, R"({"approved":true})"};
    });
    env::EnvPtr e = MakeEnv({m.URL()});
    ASSERT_THAT(common::SaveTokenToKeystore(common::kBootstrapTokenKey, "boot"), IsOk());
    ManagerClient client(e);
    testing::LogCapture logs(log::Level::kInfo);
    client.SyncOnce();
    client.SyncOnce();
    EXPECT_EQ(m.Count("/configs/_sync"), 2);
    EXPECT_EQ(m.Count("/instance/_register"), 1);
    // The recovery registers with the bootstrap token, although no key-value store keeps the
    // marker it had to delete.
    EXPECT_EQ(m.Requests().at(1).api_token, "boot");
    EXPECT_THAT(logs.Text(),
                HasSubstr("re-registered to config manager after unauthorized config sync"));
    EXPECT_EQ(ManagedSuccess(), std::optional<bool>(true));

    clock.Advance(std::chrono::seconds(10));
    client.SyncOnce();
    EXPECT_EQ(m.Count("/instance/_register"), 2);
  });
}

class ManagerSyncTest : public ManagerClientTest {
 protected:
  std::string Conf(std::string_view rel) const { return dir_.Path("config/" + std::string(rel)); }
  bool Exists(std::string_view rel) const { return std::filesystem::exists(Conf(rel)); }
};

constexpr std::string_view kChanges = R"("configs":{
    "created":{"k1":{"name":"new.yml","content":"n: 1\n","version":2,"managed":true}},
    "updated":{"k2":{"name":"old.yml","content":"o: 2\n","version":5,"managed":true}},
    "deleted":{"k3":{"name":"gone.yml","managed":true},"k4":{"name":"keep.yml"}}},
  "secrets":{"keystore":{"db.pass":{"type":"plaintext","value":"s3cr3t-value"},
                         "vaulted":{"type":"vault","value":"v"}}})";

TEST_F(ManagerSyncTest, AppliesCreatedUpdatedAndDeletedFilesAndPlaintextSecrets) {
  dir_.Write("config/old.yml", "#MANAGED_CONFIG_VERSION: 1\no: 1\n");
  dir_.Write("config/gone.yml", "#MANAGED_CONFIG_VERSION: 1\ng: 1\n");
  dir_.Write("config/keep.yml", "k: 1\n");
  testing::LogCapture logs(log::Level::kTrace);
  InRuntime([&] {
    FakeManager m([](auto&, auto&) {
      return FakeManager::Reply{200, "{\"changed\":true," + std::string(kChanges) + "}"};
    });
    // Credentials in a server entry never reach the log.
    std::string url = m.URL();
    url.insert(url.find("//") + 2, "user:pw-in-url@");
    env::EnvPtr e = MakeEnv({url}, "1.30.5",
                            [](::qx::config::SystemConfig& s) { s.configs.soft_delete = false; });
    e->IsDebug = true;
    ManagerClient client(e);
    client.SyncOnce();

    ASSERT_EQ(m.Requests().size(), 1u);
    Result<value::Value> sent = json::Read(m.Requests()[0].body);
    ASSERT_THAT(sent, IsOk());
    EXPECT_EQ(sent->Find("force_sync")->AsBool(), false);
    EXPECT_EQ(sent->Find("hash")->AsString().size(), 32u);
    const value::Value* listed = sent->Find("configs")->Find("configs");
    ASSERT_NE(listed, nullptr);
    EXPECT_NE(listed->Find("old.yml"), nullptr);
    EXPECT_EQ(listed->Find("old.yml")->Find("content"), nullptr);  // no contents are sent
    EXPECT_EQ(sent->Find("configs")->Find("main")->Find("readonly")->AsBool(), true);
  });
  EXPECT_THAT(dir_.Read("config/new.yml"),
              HasSubstr("n: 1\n#MANAGED_CONFIG_VERSION: 2\n#MANAGED: true"));
  EXPECT_THAT(dir_.Read("config/old.yml"), HasSubstr("o: 2"));
  EXPECT_THAT(dir_.Read("config/old.yml"), HasSubstr("#MANAGED_CONFIG_VERSION: 5"));
  EXPECT_FALSE(Exists("gone.yml"));
  EXPECT_TRUE(Exists("keep.yml"));  // the manager does not manage it
  EXPECT_EQ(keystore::GetValue("db.pass").value_or(""), "s3cr3t-value");
  EXPECT_FALSE(keystore::GetValue("vaulted").has_value());
  const std::string text = logs.Text();
  EXPECT_THAT(text, HasSubstr("config sync response: "));
  for (const char* secret : {"s3cr3t-value", "pw-in-url", "n: 1", "o: 2"}) {
    EXPECT_THAT(text, Not(HasSubstr(secret)));
  }
}

TEST_F(ManagerSyncTest, UnchangedAnswersAndErrorStatusesApplyNothing) {
  dir_.Write("config/gone.yml", "#MANAGED_CONFIG_VERSION: 1\ng: 1\n");
  struct Case {
    int status;
    std::string body;
  };
  const Case cases[] = {
      {200, "{\"changed\":false," + std::string(kChanges) + "}"},
      {500, "{\"changed\":true," + std::string(kChanges) + "}"},
      {200, "{\"changed\":true,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    InRuntime([&] {
      FakeManager m([&](auto&, auto&) { return FakeManager::Reply{c.status, c.body}; });
      ManagerClient client(MakeEnv({m.URL()}));
      client.SyncOnce();
      EXPECT_EQ(m.Requests().size(), 1u);
    });
    EXPECT_FALSE(Exists("new.yml"));
    EXPECT_TRUE(Exists("gone.yml"));
    EXPECT_FALSE(keystore::GetValue("db.pass").has_value());
  }
}

// A manager's name that leads out of the configurations directory through a linked folder
// is refused: nothing is written, moved or removed where the link leads, and the pass ends
// with the error logged.
TEST_F(ManagerSyncTest, NamesThroughALinkedFolderAreRefused) {
  dir_.Write("elsewhere/kept.yml", "#MANAGED_CONFIG_VERSION: 1\nk: 1\n");
  dir_.Write("config/a.yml", "a: 1\n");
  std::filesystem::create_directory_symlink(dir_.Path("elsewhere"), Conf("link"));
  struct Case {
    const char* name;
    std::string changes;
  };
  const Case cases[] = {
      {"created", R"({"created":{"k":{"name":"link/through.yml","content":"x: 1\n",)"
                  R"("version":2,"managed":true}}})"},
      {"updated", R"({"updated":{"k":{"name":"link/kept.yml","content":"x: 1\n",)"
                  R"("version":2,"managed":true}}})"},
      {"deleted", R"({"deleted":{"k":{"name":"link/kept.yml","managed":true}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs(log::Level::kError);
    InRuntime([&] {
      FakeManager m([&](auto&, auto&) {
        return FakeManager::Reply{200, "{\"changed\":true,\"configs\":" + c.changes + "}"};
      });
      ManagerClient client(MakeEnv({m.URL()}));
      client.SyncOnce();
      EXPECT_EQ(m.Count("/configs/_sync"), 1);
    });
    EXPECT_THAT(logs.Text(), HasSubstr("outside of path: " + dir_.Path("config")));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path("elsewhere"))) {
      names.push_back(e.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{"kept.yml"});
    EXPECT_EQ(dir_.Read("elsewhere/kept.yml"), "#MANAGED_CONFIG_VERSION: 1\nk: 1\n");
  }
}

TEST_F(ManagerSyncTest, OnlyOnePassRunsAtATime) {
  InRuntime([&] {
    ManagerClient* client = nullptr;
    std::atomic<int> nested{0};
    FakeManager m([&](auto&, auto&) {
      // A pass started while this one waits for its answer returns at once.
      if (nested.fetch_add(1) == 0) client->SyncOnce();
      return FakeManager::Reply{200, R"({"changed":false})"};
    });
    ManagerClient c(MakeEnv({m.URL()}));
    client = &c;
    c.SyncOnce();
    EXPECT_EQ(m.Count("/configs/_sync"), 1);
    c.SyncOnce();  // the flag is cleared after a pass
    EXPECT_EQ(m.Count("/configs/_sync"), 2);
  });
}

// The process's client: nothing with `managed` off, one pass at the first listen, none after.
TEST_F(ManagerSyncTest, ProcessClientListensOnce) {
  InRuntime([&] {
    FakeManager m([](auto&, auto&) { return FakeManager::Reply{200, R"({"changed":false})"}; });
    MakeEnv({m.URL()}, "1.30.5", [](::qx::config::SystemConfig& s) { s.configs.managed = false; });
    EXPECT_THAT(ConnectToManager(), IsOk());
    EXPECT_THAT(ListenConfigChanges(), IsOk());
    EXPECT_EQ(m.Requests().size(), 0u);

    MakeEnv({m.URL()});
    EXPECT_THAT(ListenConfigChanges(), IsOk());
    EXPECT_THAT(ListenConfigChanges(), IsOk());
    EXPECT_EQ(m.Count("/configs/_sync"), 1);
  });
}

TEST(PruneBackupsTest, KeepsTheNewestOwnBackupsAndNothingElse) {
  struct Case {
    int64_t keep;
    size_t own_left;
  };
  for (const Case& c : {Case{10, 10}, Case{0, 0}, Case{-3, 0}, Case{20, 12}}) {
    SCOPED_TRACE(c.keep);
    testing::TempDir dir;
    std::vector<std::string> own;
    for (int i = 0; i < 12; ++i) {
      // Stamps and times rise together; the two oldest are i = 0 and 1.
      std::string p = dir.Write(
          (i % 2 ? "sub/a.yml." : "a.yml.") + std::to_string(1700000000000 + i) + ".bak", "x");
      struct timespec t[2] = {{1700000000 + i, 0}, {1700000000 + i, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
      own.push_back(p);
    }
    const std::vector<std::string> operators = {dir.Write("notes.bak", "mine"),
                                                dir.Write("a.yml.bak", "mine"),
                                                dir.Write("a.yml.12x.bak", "mine")};
    ASSERT_THAT(PruneBackups(dir.path(), c.keep), IsOk());
    for (size_t i = 0; i < own.size(); ++i) {
      EXPECT_EQ(std::filesystem::exists(own[i]), i >= own.size() - c.own_left) << own[i];
    }
    for (const std::string& p : operators) EXPECT_TRUE(std::filesystem::exists(p)) << p;
  }
  EXPECT_THAT(PruneBackups("/nonexistent/configs", 1), IsOk());
}

}  // namespace
}  // namespace qx::configs::client
