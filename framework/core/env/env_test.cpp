#include "framework/core/env/env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/config/files.h"
#include "framework/core/config/watch.h"
#include "framework/core/env/node_dir.h"
#include "framework/core/errors/errors.h"
#include "platform/log/log.h"
#include "platform/process/environ.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace qx::env {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ::qx::testing::IsOk;
using qx::testing::TempDir;

std::vector<std::string> Requests() {
  std::vector<std::string> out;
  Result<bool> found = ParseConfig("requests", &out);
  EXPECT_TRUE(found && *found) << (found ? "not found" : found.error().Message());
  return out;
}

// Runs first: no tree has been published in this process yet.
TEST(EnvLoad, NoMainFileKeepsTheDefaults) {
  TempDir d;
  EnvPtr env = NewEnv(" Quorlix ", "d", "1.0", "7", "c", "", "", "", "");
  env->IgnoreOnConfigMissing = true;
  env->SetConfigFile(d.Path("none.yml"));
  ASSERT_THAT(env->InitPaths(env->GetConfigFile()), IsOk());
  EXPECT_FALSE(env->GetSystemConfig()->configs.panic_on_config_error);
  EXPECT_EQ(env->GetSystemConfig()->path.data, "data");
  std::vector<std::string> out;
  Result<bool> found = ParseConfig("requests", &out);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Message(), "cfg is nil");

  EnvPtr strict = NewEnv("quorlix", "", "", "", "", "", "", "", "");
  Error err = strict->InitPaths(d.Path("none.yml"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "config file " + d.Path("none.yml") + " not found");
}

TEST(EnvLoad, InitPathsFillsTheNodeAddress) {
  TempDir d;
  const util::InterfaceSource host = [] {
    return Result<std::vector<util::NetInterface>>(std::vector<util::NetInterface>{
        {"lo", {{{127, 0, 0, 1}, {255, 0, 0, 0}}}}, {"eth0", {{{10, 1, 2, 3}, {255, 0, 0, 0}}}}});
  };
  const util::InterfaceSource loopback_only = [] {
    return Result<std::vector<util::NetInterface>>(
        std::vector<util::NetInterface>{{"lo", {{{127, 0, 0, 1}, {255, 0, 0, 0}}}}});
  };
  EnvPtr env = NewEnv("quorlix", "", "", "", "", "", "", "", "");
  env->IgnoreOnConfigMissing = true;
  ASSERT_THAT(env->InitPaths(d.Path("none.yml"), host), IsOk());
  EXPECT_EQ(env->GetSystemConfig()->node.ip, "10.1.2.3");
  ASSERT_THAT(env->InitPaths(d.Path("none.yml"), loopback_only), IsOk());
  EXPECT_EQ(env->GetSystemConfig()->node.ip, "");
  // The file's own value wins.
  std::string main = d.Write("quorlix.yml", "node: {ip: 192.0.2.1}\n");
  ASSERT_THAT(env->InitPaths(main, host), IsOk());
  EXPECT_EQ(env->GetSystemConfig()->node.ip, "192.0.2.1");
}

TEST(EnvLoad, MainFileMergedWithTheConfigsDirectory) {
  TempDir d;
  d.Write("config/a.yml", "requests: [a1]\nmodules: [{name: alpha}]\n");
  d.Write("config/skip.yml", "requests: [skipped]\n");
  d.Write("config/b.yml", "requests: [b1]\n");
  std::string main = d.Write("quorlix.yml",
                             "path:\n"
                             "  data: " +
                                 d.Path("data") +
                                 "\n"
                                 "  logs: " +
                                 d.Path("log") +
                                 "\n"
                                 "  configs: " +
                                 d.Path("config") +
                                 "\n"
                                 "configs:\n"
                                 "  auto_reload: false\n"
                                 "  valid_config_extensions: [.conf]\n"
                                 "  ignored_path: ['# comment', '" +
                                 d.Path("config") +
                                 "/skip*']\n"
                                 "api:\n"
                                 "  security: {password: hunter2}\n"
                                 "requests: [m1]\n");
  EnvPtr env = NewEnv("Quorlix", "", "", "", "", "", "", "", "");
  env->SetConfigFile(main);
  ASSERT_THAT(env->InitPaths(main), IsOk());
  ASSERT_THAT(env->Init(), IsOk());
  EXPECT_EQ(Requests(), (std::vector<std::string>{"m1", "a1", "b1"}));
  auto sys = env->GetSystemConfig();
  EXPECT_EQ(sys->configs.valid_config_extensions,
            (std::vector<std::string>{".conf", ".json", ".yml", ".yaml"}));
  EXPECT_EQ(sys->api.network.binding, "0.0.0.0:2900");  // a default the file leaves alone
  std::optional<config::Config> alpha = GetModuleConfig("ALPHA");
  ASSERT_TRUE(alpha);
  EXPECT_TRUE(alpha->Enabled(true));

  // The node directory is made with its ".meta".
  Result<std::string> data = env->GetDataDir();
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, d.Path("data") + "/quorlix/nodes/" + sys->node.id);
  EXPECT_EQ(sys->node.id.size(), 20u);
  EXPECT_TRUE(fs::exists(*data + "/.meta"));
  EXPECT_EQ(*env->GetLogDir(), d.Path("log") + "/quorlix/nodes/" + sys->node.id);

  // A reload replaces the ignored_path filter instead of adding one more.
  size_t filters = config::PathFilters().size();
  ASSERT_THAT(env->RefreshConfig(), IsOk());
  EXPECT_EQ(config::PathFilters().size(), filters);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"m1", "a1", "b1"}));

  // Dumps mask secrets.
  std::string dump = env->DumpMasked();
  EXPECT_EQ(dump.find("hunter2"), std::string::npos);
  EXPECT_NE(dump.find("\"password\": \"******\""), std::string::npos) << dump;
}

// The start parses the main file once: InitPaths keeps its tree for Init, unless an option
// registered in between (the keystore's resolver, here a probe) could read it otherwise. The
// file is rewritten between the two to show which tree Init published.
TEST(EnvLoad, InitTakesTheTreeInitPathsParsedUnlessOptionsCouldChangeIt) {
  struct Case {
    const char* name;
    std::string configs;  // more of the `configs` section
    std::string body;     // `%` is replaced by "first", then by "second"
    bool parsed_again;
  };
  TempDir d;
  const std::string tpl = d.Write("t.yml", "requests: [from_template]\n");
  const std::vector<Case> cases{
      {"plain", "", "requests: [%]\n", false},
      {"rendered from an env without references", "",
       "env: {QX_ONCE_N: '%'}\nrequests: ['$[[env.QX_ONCE_N]]']\n", false},
      {"references outside env and configs", "", "requests: ['%-$[[probe.n]]']\n", false},
      {"an env reference", "",
       "env: {QX_ONCE_N: '%-$[[probe.n]]'}\nrequests: ['$[[env.QX_ONCE_N]]']\n", true},
      {"a reference in configs", "note: '$[[probe.n]]'", "requests: [%]\n", true},
      {"a configuration template", "template: [{name: t, path: '" + tpl + "'}]", "requests: [%]\n",
       true},
  };
  const config::Option probe = conftree::Resolve([](std::string_view name) {
    if (name != "probe.n") return Result<conftree::Resolution>(errors::New("not mine"));
    return Result<conftree::Resolution>(conftree::Resolution{.text = "answered"});
  });
  const config::Option none = [](conftree::Options&) {};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto text = [&](const char* word) {
      std::string body = c.body;
      body.replace(body.find('%'), 1, word);
      // A data directory each, as every Env takes a node directory of its own.
      return "path: {data: " + d.Path("data" + std::to_string(i)) + ", configs: " + d.Path("none") +
             "}\nconfigs: {auto_reload: false" + (c.configs.empty() ? "" : ", " + c.configs) +
             "}\n" + body;
    };
    const std::string main = d.Write("quorlix.yml", text("first"));
    EnvPtr env = NewEnv("quorlix", "", "", "", "", "", "", "", "");
    env->SetConfigFile(main);
    config::RegisterOption("probe", none);
    ASSERT_THAT(env->InitPaths(main), IsOk());
    d.Write("quorlix.yml", text("second"));
    config::RegisterOption("probe", probe);
    ASSERT_THAT(env->Init(), IsOk());
    const std::vector<std::string> requests = Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].find(c.parsed_again ? "second" : "first"), 0u) << requests[0];
    // A later load reads the file.
    ASSERT_THAT(env->RefreshConfig(), IsOk());
    EXPECT_EQ(Requests()[0].find("second"), 0u) << Requests()[0];
  }
  config::RegisterOption("probe", none);
}

TEST(EnvLoad, PublishedTreeServesContentsAndJSON) {
  TempDir d;
  std::string main =
      d.Write("quorlix.yml", "path: {data: " + d.Path("data") +
                                 "}\nconfigs: {auto_reload: false}\n"
                                 "env: {WHO: file}\nref: $[[keystore.x]]\nsecret_key: s3\n");
  EnvPtr env = NewEnv("quorlix", "", "", "", "", "", "", "", "");
  env->SetConfigFile(main);
  ASSERT_THAT(env->InitPaths(main), IsOk());
  ASSERT_THAT(env->Init(), IsOk());
  std::string dsl = d.Write("req.dsl", "GET /$[[env.WHO]]/$[[env.NOPE]]\n");
  ConfigContents text = LoadConfigContents(dsl);
  ASSERT_THAT(text.error, IsOk()) << text.error.Message();
  EXPECT_EQ(text.text, "GET /file/$[[env.NOPE]]\n");
  ConfigContents missing = LoadConfigContents(d.Path("none.dsl"));
  EXPECT_TRUE(missing.error);
  EXPECT_EQ(missing.text, "");
  Result<std::string> json = GetConfigAsJSON();
  ASSERT_TRUE(json) << json.error().Message();
  EXPECT_NE(json->find("\"ref\":\"$[[keystore.x]]\""), std::string::npos) << *json;

  ASSERT_THAT(process::Setenv("QX_ENV_A_B", "v"), IsOk());
  EXPECT_EQ(GetConfig("qx_env.a.b", "d"), (std::pair<std::string, bool>{"v", true}));
  EXPECT_EQ(GetConfig("qx_env.none", "d"), (std::pair<std::string, bool>{"d", false}));
  ASSERT_THAT(process::Unsetenv("QX_ENV_A_B"), IsOk());
}

TEST(EnvLoad, ContentsComeBackUnrenderedWhenTheVariablesCannotBeBuilt) {
  TempDir d;
  std::string main =
      d.Write("quorlix.yml", "path: {data: " + d.Path("data") +
                                 "}\nconfigs: {auto_reload: false}\nenv: just-a-text\n");
  EnvPtr env = NewEnv("quorlix", "", "", "", "", "", "", "", "");
  env->SetConfigFile(main);
  ASSERT_THAT(env->InitPaths(main), IsOk());
  ASSERT_THAT(env->Init(), IsOk());
  std::string dsl = d.Write("req.dsl", "GET /$[[env.WHO]]\n");
  ConfigContents text = LoadConfigContents(dsl);
  EXPECT_TRUE(text.error);
  EXPECT_EQ(text.text, "GET /$[[env.WHO]]\n");
}

TEST(EnvLoad, BadConfigsDirectoryFailsOnlyWithPanicOnConfigError) {
  for (bool panic : {true, false}) {
    TempDir d;
    d.Write("config/bad.yml", "requests: [unclosed\n");
    std::string main =
        d.Write("quorlix.yml", "path: {data: " + d.Path("data") + ", configs: " + d.Path("config") +
                                   "}\n"
                                   "configs: {auto_reload: false, panic_on_config_error: " +
                                   (panic ? "true" : "false") + "}\n");
    EnvPtr env = NewEnv("quorlix", "", "", "", "", "", "", "", "");
    env->SetConfigFile(main);
    ASSERT_THAT(env->InitPaths(main), IsOk());
    EXPECT_EQ(static_cast<bool>(env->Init()), panic);
  }
}

TEST(EnvLoad, FallsBackToTheWorkingDirectoryWithAWarning) {
  TempDir d;
  std::string local = d.Write(
      "quorlix.yml", "path: {data: " + d.Path("data") + "}\nconfigs: {auto_reload: false}\n");
  fs::path saved = fs::current_path();
  fs::current_path(d.Path());
  qx::testing::LogCapture logs(log::GetLevel());
  EnvPtr env = NewEnv("quorlix", "", "", "", "", "", "", "", "");
  env->SetConfigFile(d.Path("elsewhere/missing.yml"));
  Error err = env->Init();
  fs::current_path(saved);
  ASSERT_THAT(err, IsOk()) << err.Message();
  EXPECT_EQ(env->GetConfigFile(), local);
  std::vector<std::string> lines = logs.Messages(log::Level::kWarn);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "default config missing, but found in " + local),
            lines.end());
}

TEST(EnvLoad, RemovedConfigFileReloads) {
  TempDir d;
  d.Write("config/a.yml", "requests: [a1]\n");
  std::string main =
      d.Write("quorlix.yml", "path: {data: " + d.Path("data") + ", configs: " + d.Path("config") +
                                 "}\nrequests: [m1]\n");
  qx::testing::LogCapture logs(log::Level::kInfo);
  runtime::Run([&] {
    config::SetEventPause(20ms);
    EnvPtr env = NewEnv("quorlix", "", "", "", "", "", "", "", "");
    env->SetConfigFile(main);
    ASSERT_THAT(env->InitPaths(main), IsOk());
    ASSERT_THAT(env->Init(), IsOk());
    env->ReloadOnRemoveOrRename(env);
    runtime::Chan<std::string> done(16);
    config::NotifyOnConfigChange(
        [done](const std::string& name, uint32_t, const std::string&) { done.TrySend(name); });
    EXPECT_EQ(Requests(), (std::vector<std::string>{"m1", "a1"}));
    fs::remove(d.Path("config/a.yml"));
    Result<std::string> seen = done.Recv(runtime::Now() + 10s);
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, d.Path("config/a.yml"));
    EXPECT_EQ(Requests(), (std::vector<std::string>{"m1"}));
    EXPECT_NE(
        logs.Text().find("config file [" + d.Path("config/a.yml") + "] removed, reload config\n"),
        std::string::npos)
        << logs.Text();
    // The main file removed: the reload fails and is logged; watching goes on.
    fs::remove(main);
    seen = done.Recv(runtime::Now() + 10s);
    ASSERT_TRUE(seen);
    d.Write("config/c.yml", "requests: [c1]\n");
    seen = done.Recv(runtime::Now() + 10s);
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, d.Path("config/c.yml"));
    config::StopWatchers();
  });
}

// A reload keeps the node the start took, also where several instances may share the node
// directories and the process's own lock marks its directory as taken.
TEST(EnvLoad, AReloadKeepsTheNodeOfTheStart) {
  TempDir d;
  std::string main =
      d.Write("quorlix.yml", "allow_multi_instance: true\npath: {data: " + d.Path("data") +
                                 ", logs: " + d.Path("log") + "}\nconfigs: {auto_reload: false}\n");
  EnvPtr env = NewEnv("quorlix", "", "", "", "", "", "", "", "");
  env->SetConfigFile(main);
  ASSERT_THAT(env->InitPaths(main), IsOk());
  ASSERT_THAT(env->Init(), IsOk());
  Result<std::string> data = env->GetDataDir();
  ASSERT_TRUE(data);
  const std::string id = env->GetSystemConfig()->node.id;
  const std::string name = env->GetSystemConfig()->node.name;
  d.Write(fs::relative(*data + "/.lock", d.path()).string(), std::to_string(::getpid()));

  ASSERT_THAT(env->RefreshConfig(), IsOk());
  EXPECT_EQ(env->GetSystemConfig()->node.id, id);
  EXPECT_EQ(env->GetSystemConfig()->node.name, name);
  EXPECT_EQ(*env->GetDataDir(), *data);
  size_t nodes = 0;
  for (const auto& e : fs::directory_iterator(d.Path("data/quorlix/nodes"))) {
    (void)e;
    ++nodes;
  }
  EXPECT_EQ(nodes, 1u) << "a reload made a node directory of its own";
}

TEST(EnvLoad, MissingConfigsDirectoryIsMadeAndWatched) {
  TempDir d;
  std::string main = d.Write(
      "quorlix.yml", "path: {data: " + d.Path("data") + ", configs: " + d.Path("made") + "}\n");
  runtime::Run([&] {
    config::SetEventPause(20ms);
    EnvPtr env = NewEnv("quorlix", "", "", "", "", "", "", "", "");
    env->SetConfigFile(main);
    ASSERT_THAT(env->InitPaths(main), IsOk());
    ASSERT_THAT(env->Init(), IsOk());
    ASSERT_TRUE(fs::is_directory(d.Path("made")));
    runtime::Chan<std::string> seen(16);
    config::NotifyOnConfigChange(
        [seen](const std::string& name, uint32_t, const std::string&) { seen.TrySend(name); });
    d.Write("made/new.yml", "a: 1\n");
    Result<std::string> name = seen.Recv(runtime::Now() + 10s);
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, d.Path("made/new.yml"));
    config::StopWatchers();
  });
}

// --- the node scan ---

struct NodeCase {
  const char* name;
  const char* lock;  // content of node "n1"'s .lock, or nullptr for none
  bool multi;
  int64_t max_instances;
  const char* meta;        // content of node n1's .meta, or nullptr
  const char* want_error;  // a prefix, or nullptr
  const char* want_id;
};

TEST(FindWorkingDir, Table) {
  const std::string live = std::to_string(::getpid());
  const NodeCase cases[] = {
      {"no lock: taken", nullptr, false, 5, "n1,alpha", nullptr, "n1"},
      {"stale lock: taken", "999999999", false, 5, "n1,alpha", nullptr, "n1"},
      {"empty lock: removed and taken", "", false, 5, "n1,alpha", nullptr, "n1"},
      {"bad lock: fails", "abc", false, 5, nullptr, "invalid lock file: ", nullptr},
      {"zero pid: fails", "0", false, 5, nullptr, "invalid lock file: ", nullptr},
      {"live, single instance: taken", "LIVE", false, 5, "n1,alpha", nullptr, "n1"},
      {"live, multi: limit", "LIVE", true, 2, nullptr,
       "reach max num of instances on this node, max_num_of_instances is: 2", nullptr},
  };
  for (const NodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    std::string nodes = d.Path("data/q/nodes");
    fs::create_directories(nodes + "/n1");
    fs::create_directories(nodes + "/n2");
    d.Write("data/q/nodes/n2/.lock", live);  // a second node in use
    if (c.lock != nullptr) {
      d.Write("data/q/nodes/n1/.lock", std::string(c.lock) == "LIVE" ? live : c.lock);
    }
    if (c.meta != nullptr) d.Write("data/q/nodes/n1/.meta", c.meta);
    config::SystemConfig sys;
    sys.path.data = d.Path("data");
    sys.path.logs = d.Path("log");
    sys.allow_multi_instance = c.multi;
    sys.max_num_of_instances = c.max_instances;
    Result<NodeDirs> dirs = FindWorkingDir(sys, "q", false);
    if (c.want_error != nullptr) {
      ASSERT_FALSE(dirs);
      EXPECT_EQ(dirs.error().Message().rfind(c.want_error, 0), 0u) << dirs.error().Message();
      if (std::string_view(c.want_error).rfind("invalid", 0) == 0) {
        EXPECT_FALSE(fs::exists(nodes + "/n1/.lock"));  // a bad lock is deleted
      }
      continue;
    }
    ASSERT_TRUE(dirs) << dirs.error().Message();
    EXPECT_EQ(sys.node.id, c.want_id);
    EXPECT_EQ(sys.node.name, "alpha");
    EXPECT_EQ(dirs->data, nodes + "/" + c.want_id);
    EXPECT_EQ(dirs->log, d.Path("log") + "/q/nodes/" + c.want_id);
    if (c.lock != nullptr && std::string(c.lock) != "LIVE") {
      EXPECT_FALSE(fs::exists(nodes + "/n1/.lock"));  // a stale or empty lock is removed
    }
  }
}

TEST(FindWorkingDir, MetaWithTwoCommasKeepsTheConfiguredName) {
  TempDir d;
  d.Write("data/q/nodes/n1/.meta", "n1,a,b");
  config::SystemConfig sys;
  sys.path.data = d.Path("data");
  sys.node.name = "configured";
  Result<NodeDirs> dirs = FindWorkingDir(sys, "q", false);
  ASSERT_TRUE(dirs);
  EXPECT_EQ(sys.node.id, "n1");
  EXPECT_EQ(sys.node.name, "configured");

  config::SystemConfig unnamed;
  unnamed.path.data = d.Path("data");
  ASSERT_TRUE(FindWorkingDir(unnamed, "q", false));
  EXPECT_FALSE(unnamed.node.name.empty());  // a random name
}

TEST(FindWorkingDir, NewNodeWritesMeta) {
  TempDir d;
  config::SystemConfig sys;
  sys.path.data = d.Path("data");
  sys.node.name = "beta";
  Result<NodeDirs> dirs = FindWorkingDir(sys, "q", false);
  ASSERT_TRUE(dirs);
  ASSERT_EQ(sys.node.id.size(), 20u);
  std::ifstream meta(dirs->data + "/.meta");
  std::string text((std::istreambuf_iterator<char>(meta)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, sys.node.id + ",beta");
  // A second start finds the same node again (no lock) and keeps id and name.
  config::SystemConfig again;
  again.path.data = d.Path("data");
  ASSERT_TRUE(FindWorkingDir(again, "q", false));
  EXPECT_EQ(again.node.id, sys.node.id);
  EXPECT_EQ(again.node.name, "beta");
}

TEST(Env, IdentityGetters) {
  EnvPtr env = NewEnv(" Quorlix ", " load ", " 1.2.3 ", " 42 ", " 0123456789abcdef ",
                      "2026-01-02T03:04:05Z", "bad", "h", "f");
  EXPECT_EQ(env->GetAppName(), "Quorlix");
  EXPECT_EQ(env->GetAppCapitalName(), "QUORLIX");
  EXPECT_EQ(env->GetAppLowercaseName(), "quorlix");
  EXPECT_EQ(env->GetVersion(), "1.2.3");
  EXPECT_EQ(env->GetBuildNumber(), "42");
  EXPECT_EQ(env->GetLastCommitHash(), "0123456789ab");
  EXPECT_EQ(env->GetLastFrameworkVendorCommitHash(), "N/A");
  EXPECT_EQ(std::chrono::system_clock::to_time_t(env->GetBuildDate()), 1767323045);
  EXPECT_EQ(env->GetEOLDate(), std::chrono::system_clock::time_point{});
  std::string app = env->GetApplicationInfo().ToJSON();
  EXPECT_EQ(app.rfind("{\"name\":\"Quorlix\",\"tagline\":\"load\",\"version\":{", 0), 0u) << app;
  EXPECT_NE(app.find("\"build_number\":\"42\""), std::string::npos) << app;
  EXPECT_EQ(app.find("eol_date\":\"\""), std::string::npos) << app;  // empty values left out
  Result<std::string> id = env->GetInstanceID();
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().Message(), "invalid instance");
}

TEST(Env, EmptyEnvUsesTheTemporaryDirectory) {
  EnvPtr env = EmptyEnv();
  auto sys = env->GetSystemConfig();
  EXPECT_EQ(sys->path.data, fs::temp_directory_path().string());
  EXPECT_TRUE(sys->log.disable_file_output);
  EXPECT_EQ(sys->log.level, "info");
  EXPECT_FALSE(sys->configs.panic_on_config_error);
}

TEST(Env, HttpClientConfigFallsBackToBuiltIns) {
  config::SystemConfig sys;
  config::HTTPClientConfig c = config::GetHTTPClientConfig(sys, "absent");
  EXPECT_EQ(c.read_timeout, "60s");
  EXPECT_EQ(c.max_connection_per_host, 1000);
  EXPECT_FALSE(c.tls.skip_insecure_verify);
  EXPECT_FALSE(c.tls.skip_domain_verify);
}

}  // namespace
}  // namespace qx::env
