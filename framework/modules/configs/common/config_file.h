// The records of managed configuration files, shared by the file store and routes
// (framework/modules/configs/config) and the managed-configuration client.
//
//   ConfigList list = ...;                          // filled by the configuration listing
//   std::string body = list.ToJSON();               // {"main":{...},"configs":{...}}
//   QX_ASSIGN_OR_RETURN(ConfigFile f, ConfigFile::FromValue(doc));
//
// JSON form: members in the order the fields are declared below (not sorted); the members of a
// map are in ascending key order. A member marked "omitted when empty" is left out when it
// holds the empty value of its type (empty text, 0, false, empty map or list).
//
// Reading (FromJSON / FromValue): a missing or null member reads as its empty value, unknown
// members are ignored, a member of the wrong kind fails with an error naming it. Empty text
// reads as the empty record.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::configs::common {

// One configuration file.
struct ConfigFile {
  std::string name;       // the file's name (omitted when empty)
  std::string location;   // its absolute path (omitted when empty)
  std::string content;    // the whole text (omitted when empty)
  int64_t updated = 0;    // modification time, seconds since the Unix epoch (omitted when 0)
  int64_t version = 0;    // the manager's version; -1 for a file without one (omitted when 0)
  int64_t size = 0;       // bytes (omitted when 0)
  bool readonly = false;  // omitted when false
  bool managed = false;   // always written
  std::string hash;       // MD5 of the content without marker lines (omitted when empty)

  void AppendJSON(std::string& out) const;
  std::string ToJSON() const;
  static Result<ConfigFile> FromValue(const value::Value& v);
  static Result<ConfigFile> FromJSON(std::string_view text);
  bool operator==(const ConfigFile&) const = default;
};

// A map from file name to record; written as a JSON object in ascending key order.
using ConfigFileMap = std::map<std::string, ConfigFile>;

void AppendConfigFileMap(std::string& out, const ConfigFileMap& m);
// Reads the object under `key` of `v` (missing or null: empty map).
Result<ConfigFileMap> ConfigFileMapFromValue(const value::Value& v, std::string_view key);

// The main configuration file and the files of the configurations directory.
struct ConfigList {
  ConfigFile main;        // always written
  ConfigFileMap configs;  // omitted when empty

  void AppendJSON(std::string& out) const;
  std::string ToJSON() const;
  static Result<ConfigList> FromValue(const value::Value& v);
  static Result<ConfigList> FromJSON(std::string_view text);
  bool operator==(const ConfigList&) const = default;
};

// Body of the route that writes files: file name to content.
struct ConfigUpdateRequest {
  std::map<std::string, std::string> configs;  // always written

  std::string ToJSON() const;
  static Result<ConfigUpdateRequest> FromValue(const value::Value& v);
  static Result<ConfigUpdateRequest> FromJSON(std::string_view text);
};

// Body of the route that deletes files: file names in the order given.
struct ConfigDeleteRequest {
  std::vector<std::string> configs;  // always written

  std::string ToJSON() const;
  static Result<ConfigDeleteRequest> FromValue(const value::Value& v);
  static Result<ConfigDeleteRequest> FromJSON(std::string_view text);
};

}  // namespace qx::configs::common
