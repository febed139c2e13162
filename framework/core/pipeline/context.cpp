#include "framework/core/pipeline/context.h"

#include "framework/core/pipeline/state_log.h"

namespace qx::pipeline {

Context::Context(std::string id, PipelineConfigV2 config, Context* parent)
    : RunState(std::move(id), [this](const StateChange& change) { OnStateChange(change); }),
      parent_(parent),
      config_(std::move(config)) {}

void Context::OnStateChange(const StateChange& change) {
  if (!config_.Logging.Enabled) return;
  WriteStateChangeLog(config_, ID(), change, parameters_.CloneData());
}

task::ContextPtr Context::CancelContext() const {
  std::lock_guard<std::mutex> lock(cancel_mu_);
  return cancel_ctx_;
}

bool Context::IsCanceled() const {
  task::ContextPtr ctx = CancelContext();
  return ctx && ctx->Cancelled();
}

void Context::CancelTask() {
  task::CancelFunc cancel;
  {
    std::lock_guard<std::mutex> lock(cancel_mu_);
    cancel = cancel_;
  }
  if (cancel) cancel();
}

void Context::ResetContext() {
  ResetRun();
  auto [ctx, cancel] = task::WithCancel(task::Background());
  {
    std::lock_guard<std::mutex> lock(cancel_mu_);
    cancel_ctx_ = std::move(ctx);
    cancel_ = std::move(cancel);
  }
  parameters_.ResetParameters();
}

std::string Context::ToJSON() { return "{\"parameters\":" + parameters_.ToJSON() + "}"; }

}  // namespace qx::pipeline
