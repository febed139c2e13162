#include "framework/modules/queue/common/metadata.h"

#include <filesystem>
#include <system_error>

#include "framework/core/errors/errors.h"
#include "framework/core/queue/metadata.h"
#include "framework/core/util/files.h"
#include "platform/format/format.h"

namespace qx::queue::common {

std::string GetLocalQueueConfigPath(env::Env& env) {
  Result<std::string> data = env.GetDataDir();
  if (!data) throw Panic(data.error());
  std::string dir = util::JoinPath({*data, "queue"});
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Panic(errors::Errorf("mkdir %v: %v", dir, ec.message()));
  std::filesystem::permissions(dir, std::filesystem::perms(0755),
                               std::filesystem::perm_options::replace, ec);
  return util::JoinPath({dir, "configs"});
}

void PersistQueueMetadata(env::Env& env) {
  if (Error err = PersistQueueMetadataTo(GetLocalQueueConfigPath(env))) throw Panic(err);
}

}  // namespace qx::queue::common
