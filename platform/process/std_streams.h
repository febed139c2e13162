// The standard streams of the process.
//
//   qx::process::OpenMissingStandardStreams();   // first thing in main()
//
// A program started with a standard stream closed (`prog <&-`) would hand that number to the
// next descriptor it opens (a socket, a ring, a log file): a read of standard input or a write
// of standard output would then reach that descriptor instead. OpenMissingStandardStreams
// opens each of descriptors 0, 1 and 2 that is not open on the null device (0 for reading, 1
// and 2 for writing), so that reading standard input meets its end and writing goes nowhere.
// Call it before anything opens a descriptor; it does nothing for streams that are open.
#pragma once

namespace qx::process {

void OpenMissingStandardStreams();

}  // namespace qx::process
