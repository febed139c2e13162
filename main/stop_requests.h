// Whether the user asked the program to stop (an interrupt or a termination request) since
// the dispatch began.
//
//   StopRequests stop;           // subscribed from here on; made before the dispatch starts
//   if (stop.Seen()) ...         // start nothing more
//
// A load run subscribes to these signals itself only once it is about to send, after its
// request file was read and compiled and its request set prepared; a signal that comes before
// that (or while a test's gateway is being probed) reaches this subscription only. The
// dispatch, the suite and each run ask it before they start anything, so that nothing starts
// after the signal and the process ends with what has been done instead of the shell's
// shutdown path ending it after its grace with nothing reported.
//
// A quit signal is not a stop: it only stops the modules, and the runs go on.
//
// Used by one task at a time (the dispatch task and the runs it calls).
#pragma once

#include "platform/runtime/chan.h"

namespace qx::main {

class StopRequests {
 public:
  StopRequests();
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  bool Seen();

 private:
  runtime::Chan<int> sig_;
  bool seen_ = false;
};

}  // namespace qx::main
