#include "framework/core/host/host.h"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/runtime/time.h"

namespace qx::host {
namespace {

TEST(Host, ParseOSRelease) {
  struct Case {
    std::string text;
    std::string id, version;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n", "debian",
       "12"},
      {"ID='opensuse-leap'\r\nVERSION_ID=15.5", "opensuse-leap", "15.5"},
      {"# comment\nID_LIKE=debian\nNAME=x\n", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    OSRelease r = ParseOSRelease(c.text);
    EXPECT_EQ(r.id, c.id) << c.text;
    EXPECT_EQ(r.version_id, c.version) << c.text;
  }
}

TEST(Host, FactsOfThisMachine) {
  Result<OSInfo> info = GetOSInfo();
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  struct utsname u;
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(info->hostname, u.nodename);
  EXPECT_EQ(info->kernel_version, u.release);
  EXPECT_EQ(info->kernel_arch, u.machine);
  struct sysinfo si;
  ASSERT_EQ(::sysinfo(&si), 0);
  int64_t now = runtime::WallNowUnixSeconds();
  EXPECT_NEAR(static_cast<double>(info->boot_time), static_cast<double>(now - si.uptime), 2.0);
  EXPECT_FALSE(info->platform.empty());  // the build machine has an os-release file
}

TEST(Host, ResidentMemoryGrowsWithTouchedPages) {
  Result<uint64_t> before = ResidentMemory();
  ASSERT_TRUE(before.has_value());
  std::vector<char> block(64 << 20, 1);
  Result<uint64_t> after = ResidentMemory();
  ASSERT_TRUE(after.has_value());
  EXPECT_GT(*after, *before + (32u << 20));
  EXPECT_EQ(block[12345], 1);
}

}  // namespace
}  // namespace qx::host
