#include "framework/core/config/config.h"

#include <map>
#include <utility>

#include "framework/lib/conftree/parse/parse.h"
#include "framework/lib/conftree/yaml/yaml.h"

namespace qx::config {

namespace {

// The registered options, by name. Written at start-up and by the loads (under the Env's
// loading lock), read without a lock.
std::map<std::string, Option>& Registered() {
  static std::map<std::string, Option> options;
  return options;
}

// One shared copy of the framework list: building it per call would allocate five closures.
const OptionList& Framework() {
  static const OptionList list{conftree::PathSep("."), conftree::WithArrayAppend(),
                               conftree::WithVarExp(), conftree::WithResolveNOOP(),
                               conftree::DefaultParseConfig(conftree::parse::PlainParseConfig)};
  return list;
}

}  // namespace

OptionList FrameworkOptions() { return Framework(); }

void RegisterOption(std::string name, Option option) {
  Registered()[std::move(name)] = std::move(option);
}

OptionList UnpackOptions(const OptionList& extra) {
  OptionList out = Framework();
  for (const auto& [name, opt] : Registered()) out.push_back(opt);
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

Result<bool> Config::Bool(std::string_view name, int64_t index) const {
  return tree_->Bool(name, index, Framework());
}
Result<std::string> Config::String(std::string_view name, int64_t index) const {
  return tree_->String(name, index, Framework());
}
Result<int64_t> Config::Int(std::string_view name, int64_t index) const {
  return tree_->Int(name, index, Framework());
}
Result<double> Config::Float(std::string_view name, int64_t index) const {
  return tree_->Float(name, index, Framework());
}
Result<Config> Config::Child(std::string_view name, int64_t index) const {
  QX_ASSIGN_OR_RETURN(ConfigPtr c, tree_->Child(name, index, Framework()));
  return Config(std::move(c));
}
Error Config::SetBool(std::string_view name, int64_t index, bool value) {
  return tree_->SetBool(name, index, value, Framework());
}
Error Config::SetInt(std::string_view name, int64_t index, int64_t value) {
  return tree_->SetInt(name, index, value, Framework());
}
Error Config::SetFloat(std::string_view name, int64_t index, double value) {
  return tree_->SetFloat(name, index, value, Framework());
}
Error Config::SetString(std::string_view name, int64_t index, std::string value) {
  return tree_->SetString(name, index, std::move(value), Framework());
}
Error Config::SetChild(std::string_view name, int64_t index, const Config& value) {
  return tree_->SetChild(name, index, value.tree_, Framework());
}
Result<int64_t> Config::CountField(std::string_view name) const {
  return tree_->CountField(name, Framework());
}
Error Config::Merge(const Any& value) { return tree_->Merge(value, Framework()); }

namespace {
struct EnabledSwitch {
  bool enabled = false;
  static const conftree::FieldTable<EnabledSwitch>& ConfigFields() {
    static const conftree::FieldTable<EnabledSwitch> kFields{QX_CONF_FIELD(EnabledSwitch, enabled)};
    return kFields;
  }
};
}  // namespace

bool Config::Enabled(bool def) const {
  EnabledSwitch s{def};
  if (Unpack(&s)) return def;
  return s.enabled;
}

bool Enabled(const ConfigPtr& tree, bool def) {
  if (!tree) return def;
  return Config(tree).Enabled(def);
}

Result<Config> NewConfigFrom(const Any& value) {
  QX_ASSIGN_OR_RETURN(ConfigPtr c, conftree::NewFrom(value, Framework()));
  return Config(std::move(c));
}

Result<Config> NewConfigWithYAML(std::string_view yaml, std::string_view source) {
  OptionList opts{conftree::MetaData(std::string(source))};
  opts.insert(opts.end(), Framework().begin(), Framework().end());
  QX_ASSIGN_OR_RETURN(ConfigPtr c, conftree::yaml::NewConfig(yaml, opts));
  return Config(std::move(c));
}

Result<Config> MergeConfigs(const std::vector<Config>& trees) {
  Config out;
  for (const Config& t : trees) {
    if (Error err = out.Merge(t)) return err;
  }
  return out;
}

}  // namespace qx::config
