#include "framework/core/pipeline/pipeline_config.h"

#include "framework/core/conditions/config.h"
#include "framework/core/errors/errors.h"
#include "framework/core/util/values.h"
#include "framework/lib/conftree/config.h"

namespace qx::pipeline {

namespace {

conftree::Any ToAny(const AnyMap& m) {
  conftree::AnyMap out;
  for (const auto& [k, v] : m) out.Set(k, v);
  return conftree::Any(std::move(out));
}

// A processor's configuration as a plain value; raises when it does not unpack.
value::Value Plain(const config::Config& cfg) {
  AnyMap m;
  if (Error err = cfg.Unpack(&m)) throw Panic(err);
  return AnyMapToValue(m);
}

}  // namespace

value::Value AnyMapToValue(const AnyMap& m) { return conditions::FromAny(ToAny(m)); }

Result<std::vector<config::Config>> PipelineConfigV2::GetProcessorsConfig() const {
  std::vector<config::Config> list;
  for (const AnyMap& p : Processors) {
    Result<conftree::ConfigPtr> tree = conftree::NewFrom(ToAny(p));
    if (!tree) return errors::Errorf("failed to parse processor config: %v", tree.error());
    list.push_back(config::FromConfig(*tree));
  }
  return list;
}

bool PipelineConfigV2::Equals(const PipelineConfigV2& other) const {
  if (Name != other.Name || AutoStart != other.AutoStart || KeepRunning != other.KeepRunning ||
      RetryDelayInMs != other.RetryDelayInMs || Logging.Enabled != other.Logging.Enabled) {
    return false;
  }
  if (!ProcessorsEquals(other)) return false;
  return !Enabled || !other.Enabled || *Enabled == *other.Enabled;
}

bool PipelineConfigV2::ProcessorsEquals(const PipelineConfigV2& other) const {
  Result<std::vector<config::Config>> src = GetProcessorsConfig();
  if (!src) throw Panic(src.error());
  Result<std::vector<config::Config>> target = other.GetProcessorsConfig();
  if (!target) throw Panic(target.error());
  if (src->empty() || target->empty()) {
    throw Panic(errors::Errorf("invalid pipeline config, src is nil:%v, target is nil:%v",
                               src->empty(), target->empty()));
  }
  if (src->size() != target->size()) return false;
  for (size_t i = 0; i < src->size(); ++i) {
    Result<std::vector<util::Change>> diff =
        util::DiffTwoObject(Plain((*src)[i]), Plain((*target)[i]));
    if (!diff) throw Panic(diff.error());
    if (!diff->empty()) return false;
  }
  return true;
}

value::Value PipelineConfigV2::ToValue() const {
  value::Map m;
  Base.AppendTo(m);
  if (!Name.empty()) m.Put("name", Name);
  if (Enabled) m.Put("enabled", *Enabled);
  m.Put("singleton", Singleton);
  m.Put("auto_start", AutoStart);
  m.Put("keep_running", KeepRunning);
  m.Put("retry_delay_in_ms", RetryDelayInMs);
  m.Put("max_running_in_ms", MaxRunningInMs);
  m.Put("logging", value::Map{{"enabled", Logging.Enabled}});
  if (Processors.empty()) {
    m.Put("processor", value::Value());
  } else {
    value::List list;
    for (const AnyMap& p : Processors) list.Append(AnyMapToValue(p));
    m.Put("processor", std::move(list));
  }
  if (StrictContract) m.Put("strict_contract", *StrictContract);
  m.Put("labels", Labels.empty() ? value::Value() : AnyMapToValue(Labels));
  if (!CanvasLayout.empty()) m.Put("canvas_layout", AnyMapToValue(CanvasLayout));
  m.Put("transient", Transient);
  return m;
}

}  // namespace qx::pipeline
