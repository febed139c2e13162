// A request header block from the wire; what it writes must read back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/lib/http/request_header.h"
#include "fuzz/check.h"
#include "fuzz/header_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qx::http::RequestHeader;
  qx::fuzz::HeaderRoundTrip<RequestHeader>(
      qx::fuzz::AsText(data, size),
      // A block without content-type is written with the default one.
      [](RequestHeader& h) { h.SetNoDefaultContentType(true); },
      [](RequestHeader& h) {
        return std::string(h.Method()) + " " + std::string(h.RequestURI()) + " " +
               std::string(h.Protocol());
      });
  return 0;
}
