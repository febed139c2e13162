// The logger a process has before its configuration is loaded.
#pragma once

namespace qx::logging {

// Installs the start-up logger: the `log` section of an empty environment (file output off,
// level "info") through logger::SetLogging, so lines go to the standard output in the default
// line until the application sets up logging from its configuration. The platform logger
// already starts in this state; the call makes it explicit and resets an earlier set-up.
void SetupStartupLogger();

}  // namespace qx::logging
