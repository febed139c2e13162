// The shell's configuration object: a configuration tree read with the framework's options.
//
//   Result<config::Config> cfg = config::LoadFile("quorlix.yml");   // config/files.h
//   std::string host = cfg->String("api.network.host", -1).value_or("");
//   MySection sec;
//   if (qx::Error err = cfg->Child("my_section", -1)->Unpack(&sec)) ...
//
// Every getter, setter, `Child`, `Merge` and `Unpack` applies the framework option list, in
// this order: key separator ".", lists appended on merge, "$[[" expansion, the resolver that
// answers every name with its own reference text, and PlainParseConfig for resolved text.
// `Unpack` adds every registered option (RegisterOption; the keystore resolver is the one the
// program registers) and then the caller's extra options; resolvers are asked last added first.
//
// A Config is a handle: copies share the tree. It never holds a null tree.
//
// Process-wide state (config.cpp): the map of registered options. They are registered at
// start-up, before configuration is loaded, and by the loads (which hold the Env's loading
// lock); readers take them without a lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/lib/conftree/config.h"
#include "framework/lib/conftree/options.h"
#include "framework/lib/conftree/unpack.h"
#include "platform/base/result.h"

namespace qx::config {

using conftree::Any;
using conftree::ConfigPtr;
using conftree::Option;
using conftree::OptionList;

// The framework option list (a fresh copy).
OptionList FrameworkOptions();
// Stores or replaces the option under `name`.
void RegisterOption(std::string name, Option option);
// The framework list, then every registered option, then `extra`.
OptionList UnpackOptions(const OptionList& extra = {});

class Config {
 public:
  // An empty tree.
  Config() : tree_(conftree::New()) {}
  // Wraps a tree without copying; a null tree becomes an empty one.
  explicit Config(ConfigPtr tree) : tree_(tree ? std::move(tree) : conftree::New()) {}

  const ConfigPtr& tree() const { return tree_; }

  Result<bool> Bool(std::string_view name, int64_t index) const;
  Result<std::string> String(std::string_view name, int64_t index) const;
  Result<int64_t> Int(std::string_view name, int64_t index) const;
  Result<double> Float(std::string_view name, int64_t index) const;
  Result<Config> Child(std::string_view name, int64_t index) const;
  Error SetBool(std::string_view name, int64_t index, bool value);
  Error SetInt(std::string_view name, int64_t index, int64_t value);
  Error SetFloat(std::string_view name, int64_t index, double value);
  Error SetString(std::string_view name, int64_t index, std::string value);
  Error SetChild(std::string_view name, int64_t index, const Config& value);
  Result<int64_t> CountField(std::string_view name) const;
  bool HasField(std::string_view name) const { return tree_->HasField(name); }
  std::vector<std::string> GetFields() const { return tree_->GetFields(); }
  bool IsDict() const { return tree_->IsDict(); }
  bool IsArray() const { return tree_->IsArray(); }
  std::string Path() const { return tree_->Path("."); }
  std::string PathOf(std::string_view field) const { return tree_->PathOf(field, "."); }
  // Merges a plain value (or a tree: Any(tree)) into this tree, lists appended.
  Error Merge(const Any& value);
  Error Merge(const Config& other) { return Merge(Any(other.tree_)); }

  // Unpacks the tree into `record` with UnpackOptions(extra).
  template <class T>
  Error Unpack(T* record, const OptionList& extra = {}) const {
    return tree_->Unpack(record, UnpackOptions(extra));
  }
  // The tree's `enabled` key over `def`; `def` when the unpack fails.
  bool Enabled(bool def) const;

 private:
  ConfigPtr tree_;
};

// `Enabled` of a tree that may be absent: `def` for none.
bool Enabled(const ConfigPtr& tree, bool def);

// A shell Config over a tree, without copying.
inline Config FromConfig(ConfigPtr tree) { return Config(std::move(tree)); }
// An empty tree.
inline Config NewConfig() { return Config(); }
// A tree made from a map or record value with the framework options.
Result<Config> NewConfigFrom(const Any& value);
// The first document of `yaml`, with `source` as metadata, then the framework options.
Result<Config> NewConfigWithYAML(std::string_view yaml, std::string_view source);
// A new tree into which each tree is merged in order; the first failure gives no tree.
Result<Config> MergeConfigs(const std::vector<Config>& trees);

}  // namespace qx::config
