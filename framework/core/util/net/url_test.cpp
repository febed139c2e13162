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

}  // namespace
}  // namespace qx::util
