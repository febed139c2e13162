// The registration exchange with the configuration manager: the request a node sends to
// POST "/instance/_register" and the answer it reads.
//
// JSON forms and reading rules as in config_file.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/core/model/instance.h"
#include "platform/base/result.h"

namespace qx::configs::common {

// A token this instance offers the manager; every member omitted when empty.
struct RegisterToken {
  std::string name;
  std::string description;
  std::string value;
};

struct InstanceRegisterRequest {
  model::Instance client;
  std::optional<RegisterToken> access_token;  // omitted when absent

  std::string ToJSON() const;
};

struct RegisterResponse {
  bool approved = false;
  std::string manager_token;

  // Empty or blank text gives {approved: false}; text that is not such an object fails.
  static Result<RegisterResponse> FromJSON(std::string_view text);
  static Result<RegisterResponse> FromValue(const value::Value& v);
};

}  // namespace qx::configs::common
