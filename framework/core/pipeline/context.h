// Context: one run of a pipeline — its control state (RunState: running state, times, flags,
// errors, history, step statistics), its parameter bag, its configuration and a cancellation
// signal.
//
//   pipeline::Context ctx("ctx-1", config);
//   ctx.ResetContext();                         // a new run: start time, cancellation, bag
//   ctx.Starting();
//   ctx.Parameters().Set("http.status", 200);
//   if (ctx.IsCanceled() || ctx.IsExit()) ...
//   ctx.Finished();                             // logged when config.Logging.Enabled
//
// Contract:
//  - Every RunState operation is the Context's own (see run_state.h).
//  - With Logging.Enabled in the configuration, each real change of the running state writes
//    the state-change log (state_log.h) on the task that made the change, after the state
//    lock is released. A failure to write it is logged and never reaches the caller.
//  - ResetContext starts a new run: start time now, end time, exit error, errors, history and
//    step statistics cleared, a new cancellation signal derived from task::Background() (not
//    from the parent), and the parameter bag reset. The running state, the step count, the
//    create time, the id, the configuration and the pause, exit, drain and release flags stay.
//  - IsCanceled is false and CancelTask does nothing before the first ResetContext. Both may
//    be called from any task; IsCanceled never waits.
//  - The parent, when given, must outlive this Context.
#pragma once

#include <string>
#include <vector>

#include "framework/core/param/parameters.h"
#include "framework/core/pipeline/pipeline_config.h"
#include "framework/core/pipeline/run_state.h"
#include "framework/core/task/context.h"

namespace qx::pipeline {

class Context : public RunState {
 public:
  Context(std::string id, PipelineConfigV2 config, Context* parent = nullptr);

  Context* ParentContext() const { return parent_; }
  param::Parameters& Parameters() { return parameters_; }
  const PipelineConfigV2& Config() const { return config_; }

  // The cancellation signal of the current run (deadline, done, error); null before the first
  // ResetContext.
  task::ContextPtr CancelContext() const;
  bool IsCanceled() const;
  void CancelTask();
  void ResetContext();

  const std::vector<std::string>& GetRequestProcess() const { return GetFlowProcess(); }

  // {"parameters": <the bag's JSON form>}.
  std::string ToJSON();

 private:
  void OnStateChange(const StateChange& change);

  Context* const parent_;
  const PipelineConfigV2 config_;
  param::Parameters parameters_;

  // The cancellation of the current run: replaced by ResetContext on the owning task, read by
  // IsCanceled and CancelTask from any task, so it has a lock of its own (never the state lock).
  mutable std::mutex cancel_mu_;
  task::ContextPtr cancel_ctx_;
  task::CancelFunc cancel_;
};

}  // namespace qx::pipeline
