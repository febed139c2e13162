// The start-up of the pipeline package.
//
//   runtime::Run([] { pipeline::InitPackage(); ... });   // once the program's Run has begun
//
// - InitPackage registers the record codec "otel" (record_codec.h) and makes the process-wide
//   worker pool (pool_registry.h: StartDefaultPool), whose purge task wakes once a second for
//   the rest of the Run. Later calls do nothing.
// - Call it from a task of the Run that lasts as long as the process.
#pragma once

namespace qx::pipeline {

void InitPackage();

}  // namespace qx::pipeline
