// Diagnostics of failed checks, logged as warnings only while the global debug switch is on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/log/log.h"

namespace qx::conditions::detail {

template <class... A>
void Diagnose(log::FormatText fmt, const A&... args) {
  if (log::DebugSwitch()) log::Warnf(fmt, args...);
}

// The text of a pointer-like reference, as opaque values print in text forms.
std::string Reference(const void* p);

// `head` followed by the texts as a list prints them: "[", the texts separated by blanks, "]".
std::string ListText(std::string_view head, const std::vector<std::string>& items);

}  // namespace qx::conditions::detail
