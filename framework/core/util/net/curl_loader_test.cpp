#include "framework/core/util/net/curl_loader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "framework/core/util/net/url.h"

namespace qx::util {
namespace {

bool CurlMapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/libcurl.so") != std::string::npos) return true;
  }
  return false;
}

// The process maps libcurl only once something calls it; the calls then reach the library.
TEST(CurlLoaderTest, LibraryIsOpenedByTheFirstCall) {
  EXPECT_FALSE(CurlMapped());
  EXPECT_FALSE(CurlLoaded());
  Result<URLParts> u = ParseURL("https://user:pw@api.example:8443/v1?q=1");
  ASSERT_TRUE(u.has_value()) << u.error().Message();
  EXPECT_EQ(u->host, "api.example");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->user, "user");
  EXPECT_TRUE(CurlLoaded());
  EXPECT_TRUE(CurlMapped());
  // Errors come back with libcurl's own texts.
  Result<URLParts> bad = ParseURL("http://[::1");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(std::string(bad.error().Message()).find("parse \"http://[::1\": "), std::string::npos)
      << bad.error().Message();
  EXPECT_TRUE(LoadCurl());
}

}  // namespace
}  // namespace qx::util
