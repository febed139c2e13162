#include "framework/core/util/net/url.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::util {
namespace {

TEST(MaskURLUserInfo, HidesOnlyTheUserInformation) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:1/x", "http://127.0.0.1:1/x"},
      {"http://user:pw@127.0.0.1:1/x", "http://***@127.0.0.1:1/x"},
      {"POST \"https://u:p%40ss@h:2/a\": refused; via http://k@h",
       "POST \"https://***@h:2/a\": "
       "refused; via http://***@h"},
      {"http://h/p?next=a@b", "http://h/p?next=a@b"},  // an "@" after the host is no user
      {"mail me@example.com", "mail me@example.com"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskURLUserInfo(c.in), c.want) << c.in;
}

// A URL that does not parse may still carry a password, well formed or not: its error names
// the URL with the user information shown as "***".
TEST(ParseURL, AnErrorShowsNoCredentials) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"http://alice:s3cr3t pw@127.0.0.1:1", "parse \"http://***@127.0.0.1:1\": "},
      {"http://alice:s3cr3t@127.0.0.1:1%zz", "parse \"http://***@127.0.0.1:1%zz\": "},
      {"http://alice:s3/cr3t pw@h:1", "parse \"http://***@h:1\": "},
      {"alice:s3cr3t pw@h:1", "parse \"***@h:1\": "},
      {"http://h:1/a b", "parse \"http://h:1/a b\": "},
  };
  for (const Case& c : cases) {
    Result<URLParts> u = ParseURL(c.in);
    ASSERT_FALSE(u.has_value()) << c.in;
    const std::string msg(u.error().Message());
    EXPECT_EQ(msg.substr(0, c.want.size()), c.want) << msg;
    EXPECT_EQ(msg.find("cr3t"), std::string::npos) << msg;
  }
}

}  // namespace
}  // namespace qx::util
