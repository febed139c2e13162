#include "framework/modules/queue/common/metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "framework/core/kv/kv.h"
#include "framework/core/queue/queue.h"
#include "framework/core/util/files.h"
#include "tests/testing/memory_kv.h"
#include "tests/testing/temp_dir.h"

namespace qx::queue::common {
namespace {

TEST(QueueMetadata, WrittenUnderTheNodeDataDirectory) {
  qx::testing::TempDir dir;
  env::EnvPtr e = env::EmptyEnv();
  config::SystemConfig sys = *e->GetSystemConfig();
  sys.path.data = dir.Path("data");
  sys.node.id = "n1";
  e->SetSystemConfig(sys);
  kv::RegisterKVHandler(std::make_shared<testing::MemoryKV>());
  GetOrInitConfig("jobs");

  std::string path = GetLocalQueueConfigPath(*e);
  EXPECT_THAT(path, ::testing::EndsWith("/queue/configs"));
  EXPECT_THAT(path, ::testing::StartsWith(dir.Path("data")));
  PersistQueueMetadata(*e);
  PersistQueueMetadata(*e);
  EXPECT_EQ(*util::FileGetContent(path), GetAllConfigBytes());
  EXPECT_EQ(*util::FileGetContent(path + ".bak"), GetAllConfigBytes());
  kv::RegisterKVHandler(nullptr);
}

}  // namespace
}  // namespace qx::queue::common
