#include "framework/modules/configs/config/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/env/env.h"
#include "framework/core/global/registry.h"
#include "framework/core/webapi/routes.h"
#include "framework/core/webapi/server_types.h"
#include "framework/modules/configs/common/config_file.h"
#include "platform/json/json.h"
#include "platform/process/environ.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace qx::configs::config {
namespace {

using ::qx::testing::IsOk;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class ConfigRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPackage();
    dir_.Write("main.yml", "web:\n  enabled: false\nmarker: \"$[[keystore.never]]\"\n");
    env::EnvPtr e = env::EmptyEnv();
    ::qx::config::SystemConfig sys = *e->GetSystemConfig();
    sys.path.configs = dir_.Path("config");
    e->SetSystemConfig(std::move(sys));
    e->SetConfigFile(dir_.Path("main.yml"));
    global::RegisterEnv(e);
    env_ = e;
  }

  // Runs the API route's handler on a recorder.
  webapi::ResponseRecorder Call(std::string_view method, std::string_view path,
                                std::string_view body = {}) {
    webapi::ResponseRecorder rec;
    std::optional<webapi::RegisteredAPIHandler> route = webapi::FindAPIRoute(method, path);
    EXPECT_TRUE(route.has_value()) << method << " " << path;
    if (!route) return rec;
    std::unique_ptr<webapi::Request> req = webapi::Request::New(method, path, body);
    route->Handler(rec, *req, {});
    return rec;
  }

  static std::string Reason(const webapi::ResponseRecorder& rec) {
    Result<value::Value> doc = json::Read(rec.Body());
    if (!doc || !doc->is_map()) return "<not an error body: " + rec.Body() + ">";
    const value::Value* err = doc->AsMap().Find("error");
    const value::Value* reason = err && err->is_map() ? err->AsMap().Find("reason") : nullptr;
    return reason && reason->is_string() ? std::string(reason->AsString()) : "<no reason>";
  }

  testing::TempDir dir_;
  env::EnvPtr env_;
};

TEST_F(ConfigRoutesTest, EveryRouteInBothTablesRequiresLoginAndPermission) {
  struct Case {
    std::string_view method, path, permission;
  };
  const Case cases[] = {
      {"GET", "/config/", "generic#system:config/read"},
      {"PUT", "/config/", "generic#system:config/update"},
      {"DELETE", "/config/", "generic#system:config/delete"},
      {"POST", "/config/_reload", "generic#system:config/update"},
      {"GET", "/config/runtime", "generic#system:config/read"},
      {"GET", "/environments", "generic#system:config/read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path));
    for (const auto& route :
         {webapi::FindAPIRoute(c.method, c.path), webapi::FindUIRoute(c.method, c.path)}) {
      ASSERT_TRUE(route.has_value());
      ASSERT_NE(route->Options, nullptr);
      EXPECT_TRUE(route->Options->RequireLogin);
      EXPECT_THAT(route->Options->RequirePermission, ElementsAre(std::string(c.permission)));
    }
  }
}

TEST_F(ConfigRoutesTest, ListWriteAndDeleteFiles) {
  webapi::ResponseRecorder put =
      Call("PUT", "/config/", R"({"configs":{"a.yml":"a: 1\n","sub/b.yml":"b: 2\n"}})");
  ASSERT_EQ(put.Code(), 200) << put.Body();
  EXPECT_EQ(put.Body(), "{\n  \"acknowledged\": true\n}");
  EXPECT_EQ(dir_.Read("config/sub/b.yml"), "b: 2\n");

  webapi::ResponseRecorder list = Call("GET", "/config/");
  ASSERT_EQ(list.Code(), 200);
  EXPECT_EQ(list.SentHeader().Get("Content-Type"), "application/json; charset=utf-8");
  Result<common::ConfigList> got = common::ConfigList::FromJSON(list.Body());
  ASSERT_THAT(got, IsOk());
  ASSERT_EQ(got->configs.size(), 2u);
  EXPECT_EQ(got->configs.at("a.yml").content, "a: 1\n");
  EXPECT_EQ(got->configs.at("sub/b.yml").content, "b: 2\n");
  EXPECT_THAT(got->main.content, HasSubstr("web:"));
  // Keys in ascending order, as every route answer.
  EXPECT_EQ(list.Body().rfind(R"({"configs":{"a.yml":{"content":"a: 1\n","hash":")", 0), 0u)
      << list.Body();

  // In name order: a.yml is saved, then c.txt fails the request; a.yml stays.
  put = Call("PUT", "/config/", R"({"configs":{"c.txt":"x","a.yml":"a: 3\n"}})");
  EXPECT_EQ(put.Code(), 500);
  EXPECT_THAT(Reason(put), HasSubstr("only support: [.tpl .json .yml .yaml]"));
  EXPECT_EQ(dir_.Read("config/a.yml"), "a: 3\n");

  webapi::ResponseRecorder del = Call("DELETE", "/config/", R"({"configs":["sub/b.yml"]})");
  ASSERT_EQ(del.Code(), 200) << del.Body();
  del = Call("DELETE", "/config/", R"({"configs":["sub/b.yml"]})");
  EXPECT_EQ(del.Code(), 500);
  EXPECT_EQ(Reason(del), "file not exists: " + dir_.Path("config/sub/b.yml"));
}

TEST_F(ConfigRoutesTest, BadBodiesAnswer400) {
  struct Case {
    std::string_view method, body;
  };
  const Case cases[] = {
      {"PUT", ""},
      {"PUT", "{"},
      {"PUT", R"({"configs":["a.yml"]})"},
      {"DELETE", ""},
      {"DELETE", "[1,"},
      {"DELETE", R"({"configs":{"a":"b"}})"},
      {"PUT", R"({"configs":{"a.yml":5}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.body));
    webapi::ResponseRecorder rec = Call(c.method, "/config/", c.body);
    EXPECT_EQ(rec.Code(), 400) << rec.Body();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("config")));
}

TEST_F(ConfigRoutesTest, ReloadAndRuntimeConfiguration) {
  // The node directories that a load picks stay inside the temporary directory.
  dir_.Write("main.yml", "path:\n  data: " + dir_.Path("data") + "\n  logs: " + dir_.Path("logs") +
                             "\nconfigs:\n  soft_delete: false\nmarker: \"$[[keystore.never]]\"\n");
  ASSERT_TRUE(env_->GetSystemConfig()->configs.soft_delete);
  webapi::ResponseRecorder reload = Call("POST", "/config/_reload");
  ASSERT_EQ(reload.Code(), 200) << reload.Body();
  EXPECT_FALSE(global::Env()->GetSystemConfig()->configs.soft_delete);

  webapi::ResponseRecorder runtime = Call("GET", "/config/runtime");
  ASSERT_EQ(runtime.Code(), 200) << runtime.Body();
  EXPECT_EQ(runtime.SentHeader().Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_THAT(runtime.Body(), HasSubstr(R"("marker":"$[[keystore.never]]")"));

  std::filesystem::remove(dir_.Path("main.yml"));
  reload = Call("POST", "/config/_reload");
  EXPECT_EQ(reload.Code(), 500);
}

TEST_F(ConfigRoutesTest, EnvironmentsMasksSecretLookingNames) {
  const std::vector<std::pair<std::string, std::string>> vars = {
      {"QX_ROUTES_PLAIN", "visible"},    {"QX_ROUTES_DB_PASSWORD", "pw1"},
      {"QX_ROUTES_CLIENT_SECRET", "s1"}, {"qx_routes_token", "t1"},
      {"QX_ROUTES_API_KEY", "k1"},       {"QX_ROUTES_KEYSTORE_PATH", "k2"},
  };
  for (const auto& [k, v] : vars) ASSERT_THAT(process::Setenv(k, v), IsOk());
  webapi::ResponseRecorder rec = Call("GET", "/environments");
  for (const auto& [k, v] : vars) IgnoreError(process::Unsetenv(k));

  ASSERT_EQ(rec.Code(), 200);
  Result<value::Value> doc = json::Read(rec.Body());
  ASSERT_THAT(doc, IsOk());
  ASSERT_TRUE(doc->is_list());
  std::vector<std::string> entries;
  for (const value::Value& v : doc->AsList()) entries.emplace_back(v.AsString());
  EXPECT_THAT(entries, Contains("QX_ROUTES_PLAIN=visible"));
  for (std::string_view masked :
       {"QX_ROUTES_DB_PASSWORD", "QX_ROUTES_CLIENT_SECRET", "qx_routes_token", "QX_ROUTES_API_KEY",
        "QX_ROUTES_KEYSTORE_PATH"}) {
    EXPECT_THAT(entries, Contains(std::string(masked) + "=******"));
  }
  for (std::string_view secret : {"pw1", "s1", "t1", "k1", "k2"}) {
    EXPECT_THAT(rec.Body(), Not(HasSubstr(std::string("=") + std::string(secret))));
  }
}

}  // namespace
}  // namespace qx::configs::config
