#include "framework/modules/configs/client/mask.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qx::configs::client {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(MaskTest, URLsInErrorTexts) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"no url here", "no url here"},
      {"dial http://127.0.0.1:9000/configs/_sync: connection refused",
       "dial *** connection refused"},
      {"POST \"https://u:p@m.example:8443/x\": timeout", "POST \"***\": timeout"},
      {"at http://a/b", "at ***"},
      {"two https://a/x and http://b/y\tend", "two *** and ***\tend"},
      {"quoted 'http://h/p' ok", "quoted '***' ok"},
      {"line http://h/p\nnext", "line ***\nnext"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskURLs(c.in), c.want) << c.in;
}

TEST(MaskTest, SyncAnswerShowsNoSecretsOrContents) {
  const std::string body = R"({"changed":true,
    "configs":{"created":{"a":{"name":"a.yml","content":"db_password: hunter2","managed":true}}},
    "secrets":{"keystore":{"db":{"type":"plaintext","value":"s3cr3t"}}},
    "auth":{"api_token":"tok123","user":"bob"}})";
  const std::string out = MaskSyncAnswer(body);
  for (const char* secret : {"hunter2", "s3cr3t", "tok123"}) {
    EXPECT_THAT(out, Not(HasSubstr(secret)));
  }
  for (const char* kept : {"a.yml", "plaintext", "bob", "\"db\""}) {
    EXPECT_THAT(out, HasSubstr(kept));
  }
  EXPECT_EQ(MaskSyncAnswer("password=hunter2"), "<16 bytes, not JSON>");
}

}  // namespace
}  // namespace qx::configs::client
