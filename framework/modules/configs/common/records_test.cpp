#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/core/util/strings.h"
#include "framework/modules/configs/common/config_file.h"
#include "framework/modules/configs/common/register.h"
#include "framework/modules/configs/common/sync.h"
#include "tests/testing/matchers.h"

namespace qx::configs::common {
namespace {

using ::qx::testing::HasErrorText;
using ::qx::testing::IsOk;

TEST(ConfigFileTest, WritesMembersInDeclaredOrderAndOmitsEmptyOnes) {
  struct Case {
    ConfigFile file;
    std::string json;
  };
  const Case cases[] = {
      {{}, R"({"managed":false})"},
      {{.name = "a.yml",
        .location = "/c/a.yml",
        .content = "x: <1>\n",
        .updated = 1700000000,
        .version = -1,
        .size = 7,
        .readonly = true,
        .managed = true,
        .hash = "ab"},
       R"({"name":"a.yml","location":"/c/a.yml","content":"x: \u003c1\u003e\n",)"
       R"("updated":1700000000,"version":-1,"size":7,"readonly":true,"managed":true,)"
       R"("hash":"ab"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.file.ToJSON(), c.json);
    Result<ConfigFile> back = ConfigFile::FromJSON(c.json);
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(*back, c.file) << c.json;
  }
}

TEST(ConfigListTest, MainAlwaysWrittenAndMapKeysSorted) {
  ConfigList l;
  EXPECT_EQ(l.ToJSON(), R"({"main":{"managed":false}})");
  l.main.name = "quorlix.yml";
  l.configs["z.yml"].name = "z.yml";
  l.configs["a/b.yml"].managed = true;
  std::string json = l.ToJSON();
  EXPECT_EQ(json,
            R"({"main":{"name":"quorlix.yml","managed":false},)"
            R"("configs":{"a/b.yml":{"managed":true},"z.yml":{"name":"z.yml","managed":false}}})");
  Result<ConfigList> back = ConfigList::FromJSON(json);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(*back, l);
}

TEST(ConfigRequestsTest, UpdateAndDeleteBodiesRoundTrip) {
  ConfigUpdateRequest up{.configs = {{"b.yml", "b: 1"}, {"a.yml", "a: 2"}}};
  EXPECT_EQ(up.ToJSON(), R"({"configs":{"a.yml":"a: 2","b.yml":"b: 1"}})");
  Result<ConfigUpdateRequest> up2 = ConfigUpdateRequest::FromJSON(up.ToJSON());
  ASSERT_THAT(up2, IsOk());
  EXPECT_EQ(up2->configs, up.configs);

  ConfigDeleteRequest del{.configs = {"z.yml", "a.yml"}};
  EXPECT_EQ(del.ToJSON(), R"({"configs":["z.yml","a.yml"]})");
  Result<ConfigDeleteRequest> del2 = ConfigDeleteRequest::FromJSON(del.ToJSON());
  ASSERT_THAT(del2, IsOk());
  EXPECT_EQ(del2->configs, del.configs);
  EXPECT_EQ(ConfigDeleteRequest{}.ToJSON(), R"({"configs":[]})");
}

TEST(RecordReadTest, WrongKindsAndBadTextFail) {
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {R"({"configs":[1]})", R"(cannot read config delete request: member "configs" must be a )"
                             R"(list of strings)"},
      {R"([])", "cannot read config delete request: want a JSON object"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(ConfigDeleteRequest::FromJSON(c.json), HasErrorText(c.error)) << c.json;
  }
  EXPECT_THAT(ConfigFile::FromJSON(R"({"size":"7"})"),
              HasErrorText(R"(cannot read config file: member "size" must be a 64-bit integer)"));
  EXPECT_THAT(ConfigFile::FromJSON(R"({"size":1.5})"),
              HasErrorText(R"(cannot read config file: member "size" must be a 64-bit integer)"));
  EXPECT_FALSE(ConfigSyncResponse::FromJSON("{").has_value());
  EXPECT_THAT(ConfigSyncResponse::FromJSON(R"({"changed":"yes"})"),
              HasErrorText(R"(cannot read config sync response: member "changed" must be )"
                           R"(true or false)"));
  EXPECT_THAT(RegisterResponse::FromJSON(R"("ok")"),
              HasErrorText("cannot read registration answer: want a JSON object"));
}

TEST(ConfigSyncRequestTest, HashIsMD5OfTheConfigsTextSent) {
  ConfigSyncRequest req;
  req.client.Base.ID = "node1";
  req.configs.main.name = "quorlix.yml";
  req.configs.configs["a.yml"] = ConfigFile{.name = "a.yml", .version = -1, .managed = true};
  std::string configs_text = req.configs.ToJSON();
  std::string body = req.ToJSON();
  std::string prefix =
      R"({"force_sync":false,"hash":")" + util::MD5digest(configs_text) + R"(","client":{)";
  ASSERT_EQ(body.substr(0, prefix.size()), prefix);
  EXPECT_NE(body.find(R"("id":"node1")"), std::string::npos) << body;
  std::string tail = R"(,"configs":)" + configs_text + "}";
  ASSERT_GE(body.size(), tail.size());
  EXPECT_EQ(body.substr(body.size() - tail.size()), tail);

  req.runtime = RuntimeReport{.cordoned = true};
  EXPECT_NE(req.ToJSON().find(R"(,"runtime":{"cordoned":true}})"), std::string::npos);
}

TEST(ConfigSyncResponseTest, ReadsChangesAndSecrets) {
  Result<ConfigSyncResponse> empty = ConfigSyncResponse::FromJSON("  ");
  ASSERT_THAT(empty, IsOk());
  EXPECT_FALSE(empty->changed);
  EXPECT_FALSE(empty->secrets.has_value());

  const char* body = R"({"changed":true,"configs":{
      "created":{"k1":{"name":"new.yml","content":"a: 1","version":2,"managed":true}},
      "updated":{"k2":{"name":"old.yml","content":"b: 2","version":3,"managed":true}},
      "deleted":{"k3":{"name":"gone.yml","managed":false}}},
    "secrets":{"keystore":{"db.pass":{"type":"plaintext","value":"s3"},
                           "other":{"type":"vault","value":"x"}}},
    "extra":{"ignored":true}})";
  Result<ConfigSyncResponse> res = ConfigSyncResponse::FromJSON(body);
  ASSERT_THAT(res, IsOk());
  EXPECT_TRUE(res->changed);
  ASSERT_EQ(res->configs.created.count("k1"), 1u);
  EXPECT_EQ(res->configs.created.at("k1").name, "new.yml");
  EXPECT_EQ(res->configs.created.at("k1").version, 2);
  EXPECT_EQ(res->configs.updated.at("k2").content, "b: 2");
  EXPECT_FALSE(res->configs.deleted.at("k3").managed);
  ASSERT_TRUE(res->secrets.has_value());
  EXPECT_EQ(res->secrets->keystore.at("db.pass").value, "s3");
  EXPECT_EQ(res->secrets->keystore.at("other").type, "vault");

  // What a manager writes reads back the same.
  Result<ConfigSyncResponse> again = ConfigSyncResponse::FromJSON(res->ToJSON());
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->ToJSON(), res->ToJSON());
  EXPECT_EQ(again->configs.deleted, res->configs.deleted);
}

TEST(RegisterRecordsTest, RequestAndAnswer) {
  InstanceRegisterRequest req;
  req.client.Base.ID = "n1";
  std::string plain = req.ToJSON();
  EXPECT_EQ(plain.rfind(R"({"client":{)", 0), 0u) << plain;
  EXPECT_EQ(plain.find("access_token"), std::string::npos) << plain;
  req.access_token = RegisterToken{.name = "n1 access token", .value = "tok"};
  std::string with = req.ToJSON();
  std::string tail = R"(,"access_token":{"name":"n1 access token","value":"tok"}})";
  ASSERT_GE(with.size(), tail.size());
  EXPECT_EQ(with.substr(with.size() - tail.size()), tail);

  Result<RegisterResponse> empty = RegisterResponse::FromJSON("");
  ASSERT_THAT(empty, IsOk());
  EXPECT_FALSE(empty->approved);
  Result<RegisterResponse> ok =
      RegisterResponse::FromJSON(R"({"approved":true,"manager_token":"mt"})");
  ASSERT_THAT(ok, IsOk());
  EXPECT_TRUE(ok->approved);
  EXPECT_EQ(ok->manager_token, "mt");
}

}  // namespace
}  // namespace qx::configs::common
