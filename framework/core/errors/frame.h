// Call stacks of the framework error value.
//
// A Stack is captured when an error is made: at most kMaxFrames return addresses, innermost
// first, kept inline (capturing allocates nothing and resolves no symbol). A Frame turns one
// address into a function name, a source file and a line only when it is printed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/format/format.h"

namespace qx::errors {

inline constexpr int kMaxFrames = 32;

// One location in the program, held as the return address of a call. Lookups use the byte
// before the return address, so a frame names the calling line.
class Frame {
 public:
  explicit Frame(uintptr_t pc) : pc_(pc) {}

  uintptr_t pc() const { return pc_; }
  // The function's full (demangled) name; empty when the address belongs to no known function.
  std::string Function() const;
  // The full path of the source file; empty when unknown.
  std::string File() const;
  // The line number; 0 when unknown.
  int Line() const;
  // The function's name without its namespaces, classes and parameter list.
  std::string ShortName() const;

 private:
  uintptr_t pc_;
};

// Frames, innermost call first.
using StackTrace = std::vector<Frame>;

// The captured return addresses.
class Stack {
 public:
  // Captures the calls active in the caller of Capture, skipping `skip` more of the innermost
  // ones, keeping at most kMaxFrames.
  [[gnu::noinline]] static Stack Capture(int skip);

  int size() const { return n_; }
  uintptr_t pc(int i) const { return pcs_[i]; }
  StackTrace Trace() const;

 private:
  std::array<uintptr_t, kMaxFrames> pcs_{};
  int n_ = 0;
};

// Printing, through the system's formatter:
//   Frame: %s the file's base name ("unknown" for an unknown function); %+s the function's full
//   name, "\n\t" and the file's full path; %d the line; %n the short name; %v "%s:%d";
//   %+v "%+s:%d".
//   StackTrace: %s and %v the frames' %s / %v forms between "[" "]" separated by blanks;
//   %+v "\n" and the %+v form of each frame; %#v "qx::errors::StackTrace{" the %v forms separated
//   by ", " "}". Other verbs print nothing.
void QxFormat(std::string& out, const Frame& f, const format::Spec& verb_spec);
void QxFormat(std::string& out, const StackTrace& st, const format::Spec& verb_spec);

}  // namespace qx::errors
