// Diagnostics of failed checks, logged as warnings only while the global debug switch is on.
#pragma once

#include "platform/log/log.h"

namespace qx::conditions::detail {

template <class... A>
void Diagnose(log::FormatText fmt, const A&... args) {
  if (log::DebugSwitch()) log::Warnf(fmt, args...);
}

// The text of a pointer-like reference, as opaque values print in text forms.
std::string Reference(const void* p);

}  // namespace qx::conditions::detail
