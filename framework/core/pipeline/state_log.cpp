#include "framework/core/pipeline/state_log.h"

#include "framework/core/event/save_log.h"
#include "platform/format/format.h"
#include "platform/json/json.h"
#include "platform/log/log.h"

namespace qx::pipeline {

namespace {

// "[a b]" of the errors' texts.
std::string ErrorList(const std::vector<Error>& errs) {
  std::string out = "[";
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i > 0) out += ' ';
    out += format::Sprintf("%v", errs[i]);
  }
  return out + "]";
}

}  // namespace

event::Event StateChangeEvent(const PipelineConfigV2& config, std::string_view context_id,
                              const StateChange& change, const util::MapStr& context_data) {
  event::Event ev;
  ev.Metadata.Category = "pipeline";
  ev.Metadata.Name = "logging";
  ev.Metadata.Datatype = "event";
  value::Map& labels = ev.Metadata.Labels.map();
  labels.Put("task_id", config.Name);
  labels.Put("context_id", context_id);
  if (!config.Labels.empty()) {
    value::Value extra = AnyMapToValue(config.Labels);
    for (const value::MapEntry& e : extra.Entries()) labels.Put(e.key, e.value);
  }

  value::Map logging;
  logging.Put("steps", change.Steps);
  logging.Put("status", change.State);
  // A configuration without a JSON form (a label holding NaN) is logged without it.
  logging.Put("config", json::Write(config.ToValue()).value_or(""));
  logging.Put("context", context_data.ToValue());
  if (IsEnded(change.State)) {
    value::Map result;
    result.Put("success", !change.ExitError);
    if (change.ExitError || !change.Errors.empty()) {
      result.Put("error", format::Sprintf("exit: %v, process: %s", change.ExitError,
                                          ErrorList(change.Errors)));
    }
    logging.Put("result", std::move(result));
  }
  ev.Fields = util::MapStr{{"pipeline", value::Map{{"logging", std::move(logging)}}}};
  return ev;
}

void WriteStateChangeLog(const PipelineConfigV2& config, std::string_view context_id,
                         const StateChange& change, const util::MapStr& context_data) {
  if (log::DebugSwitch()) {
    log::Infof("received pipeline state change, id: %s, state: %s", config.Name, change.State);
  }
  event::Event ev = StateChangeEvent(config, context_id, change, context_data);
  // Runs after the state lock is released and never lets a failure out: the state has
  // changed already, and a missing queue backend must not fail the pipeline's run.
  try {
    if (Error err = event::SaveLog(&ev)) {
      log::Errorf("failed to save pipeline state change log: %v", err);
    }
  } catch (const Panic& p) {
    log::Errorf("failed to save pipeline state change log: %s", p.message());
  }
}

}  // namespace qx::pipeline
