// RunningState: where one run of a pipeline stands.
#pragma once

#include <string>
#include <string_view>

namespace qx::pipeline {

using RunningState = std::string;

inline constexpr std::string_view kStarting = "STARTING";
inline constexpr std::string_view kStarted = "STARTED";
inline constexpr std::string_view kStopping = "STOPPING";
inline constexpr std::string_view kStopped = "STOPPED";
inline constexpr std::string_view kFinished = "FINISHED";
inline constexpr std::string_view kFailed = "FAILED";

// True for the states that end a run: FAILED, FINISHED and STOPPED.
inline bool IsEnded(std::string_view state) {
  return state == kFailed || state == kFinished || state == kStopped;
}

}  // namespace qx::pipeline
