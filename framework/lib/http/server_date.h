// The process-wide Date text of response headers: the current time in HTTP date form,
// refreshed at most once a second and read without a lock.
#pragma once

#include <string>

namespace qx::http {

// Appends the current Date text ("Tue, 10 Nov 2009 23:00:00 GMT").
void AppendServerDate(std::string& dst);

}  // namespace qx::http
