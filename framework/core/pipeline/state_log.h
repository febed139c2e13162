// The state-change log of a pipeline run: one record event per change of the running state,
// sent to the logging queue with event::SaveLog.
//
// Event: metadata category "pipeline", name "logging", datatype "event"; metadata labels
// "task_id" (the configuration's Name) and "context_id" (the run's id), then the
// configuration's labels (a label of the same name replaces those two). Payload:
//   {"pipeline": {"logging": {"steps": n, "status": state, "config": <compact JSON of the
//    configuration>, "context": <the run's parameter data>,
//    "result": {"success": b, "error": "exit: <exit error>, process: [<errors>]"}}}}
// "result" only for a state that ends the run; its "error" only when there is an exit error
// or a recorded error.
//
// WriteStateChangeLog never raises and returns nothing: a failure to send (SaveLog raises
// whenever the program has no queue backend) is logged as an error, so that the state change
// that caused it goes on.
#pragma once

#include <string_view>

#include "framework/core/event/event.h"
#include "framework/core/pipeline/pipeline_config.h"
#include "framework/core/pipeline/run_state.h"
#include "framework/core/util/mapstr.h"

namespace qx::pipeline {

event::Event StateChangeEvent(const PipelineConfigV2& config, std::string_view context_id,
                              const StateChange& change, const util::MapStr& context_data);

// With the debug switch on, first logs "received pipeline state change, id: <Name>, state:
// <state>" at info level.
void WriteStateChangeLog(const PipelineConfigV2& config, std::string_view context_id,
                         const StateChange& change, const util::MapStr& context_data);

}  // namespace qx::pipeline
