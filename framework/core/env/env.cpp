#include "framework/core/env/env.h"

#include <utility>

#include "framework/core/util/strings.h"

namespace qx::env {

Env& Env::SetConfigFile(std::string path) {
  config_file_ = std::move(path);
  return *this;
}

std::shared_ptr<const config::SystemConfig> Env::GetSystemConfig() const {
  std::lock_guard lock(sys_mu_);
  return sys_;
}

void Env::SetSystemConfig(config::SystemConfig sys) {
  auto next = std::make_shared<const config::SystemConfig>(std::move(sys));
  std::lock_guard lock(sys_mu_);
  sys_ = std::move(next);
}

EnvPtr NewEnv(std::string_view name, std::string_view desc, std::string_view version,
              std::string_view build_number, std::string_view commit, std::string_view build_date,
              std::string_view eol_date, std::string_view header, std::string_view footer) {
  auto env = std::make_shared<Env>();
  env->name = std::string(util::TrimSpaces(name));
  env->upper_name = env->name;
  env->lower_name = env->name;
  for (char& c : env->upper_name)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : env->lower_name)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  env->description = std::string(util::TrimSpaces(desc));
  env->version = std::string(util::TrimSpaces(version));
  env->commit = std::string(util::TrimSpaces(commit));
  env->framework_commit = std::string(kFrameworkCommit);
  env->framework_vendor_commit = std::string(kFrameworkVendorCommit);
  env->build_number = std::string(build_number);
  env->build_date = std::string(build_date);
  env->eol_date = std::string(eol_date);
  env->header = std::string(header);
  env->footer = std::string(footer);
  return env;
}

}  // namespace qx::env
