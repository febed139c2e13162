// The plug-in interfaces of pipelines: processors run a step of a pipeline, filters look at
// a served request. Plug-ins give constructors that build an instance from its configuration.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/core/config/config.h"
#include "framework/core/pipeline/request_ctx.h"
#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::pipeline {

class Context;  // one run of a pipeline

class Processor {
 public:
  virtual ~Processor() = default;
  virtual std::string Name() const = 0;
  virtual Error Process(Context& ctx) = 0;
};

class Filter {
 public:
  virtual ~Filter() = default;
  // Looks at (and may answer) one served request.
  virtual void FilterRequest(RequestCtx& ctx) = 0;
  virtual std::string Name() const = 0;
};

using ProcessorConstructor =
    std::function<Result<std::shared_ptr<Processor>>(const config::Config&)>;
using FilterConstructor =
    std::function<Result<std::shared_ptr<pipeline::Filter>>(const config::Config&)>;

class ProcessorPlugin {
 public:
  virtual ~ProcessorPlugin() = default;
  virtual pipeline::ProcessorConstructor ProcessorConstructor() const = 0;
};

class FilterPlugin {
 public:
  virtual ~FilterPlugin() = default;
  virtual pipeline::FilterConstructor FilterConstructor() const = 0;
};

}  // namespace qx::pipeline
