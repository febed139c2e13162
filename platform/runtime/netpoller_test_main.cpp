// The main of the test binaries that run once per netpoller backend: `--netpoller=epoll`,
// `--netpoller=io_uring` or `--netpoller=auto` (the default) picks the backend of every Run.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/runtime/runtime.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  constexpr std::string_view kFlag = "--netpoller=";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, kFlag.size()) != kFlag) continue;
    std::optional<qx::runtime::Netpoller> which =
        qx::runtime::ParseNetpoller(arg.substr(kFlag.size()));
    if (!which) {
      std::fprintf(stderr, "unknown netpoller %s\n", argv[i]);
      return 2;
    }
    qx::runtime::SetNetpoller(*which);
  }
  return RUN_ALL_TESTS();
}
