// A response header block from the wire; what it writes must read back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/lib/http/response_header.h"
#include "fuzz/check.h"
#include "fuzz/header_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qx::http::ResponseHeader;
  qx::fuzz::HeaderRoundTrip<ResponseHeader>(
      qx::fuzz::AsText(data, size),
      [](ResponseHeader& h) {
        // The Date line is the process clock's, not the block's; a status line without a
        // phrase is written with the code's standard one.
        h.SetNoDefaultDate(true);
        if (h.StatusMessage().empty()) h.SetStatusMessage("-");
      },
      [](ResponseHeader& h) {
        return std::to_string(h.StatusCode()) + " " + std::string(h.StatusMessage()) + " " +
               std::string(h.Protocol());
      });
  return 0;
}
