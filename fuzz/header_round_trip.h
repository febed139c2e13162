// The round trip both header targets run: read a block from the wire, write it, parse what
// was written, and compare what each side reports.
#pragma once

#include <string>
#include <string_view>

#include "framework/lib/http/header_util.h"
#include "fuzz/check.h"
#include "platform/base/result.h"
#include "platform/bufio/reader.h"
#include "tests/testing/piecewise_reader.h"

namespace qx::fuzz {

// Every header as VisitAll reports it, plus the framing the block decides. Blanks around a
// value are left out: the reader drops them from a line, but a folded value keeps those of
// its pieces (tabs become blanks), which the written single line then loses.
template <class H>
std::string HeaderSummary(H& h) {
  std::string s = std::to_string(h.ContentLength()) + (h.ConnectionClose() ? " close" : "");
  h.VisitAll([&](std::string_view k, std::string_view v) {
    // The Cookie header is written from its parsed pairs, which normalises it; the pairs'
    // own round trip is the cookie target's.
    // Transfer-Encoding is framing, compared as ContentLength above; its place among the
    // lines is the writer's.
    if (k == "Cookie" || k == "Transfer-Encoding") return;
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    s.append("\n").append(k).append(": ").append(v);
  });
  return s;
}

// The reader takes header names as they come; only names that are tokens can be written
// back as the same lines (an empty name, a blank or a control byte in one cannot).
template <class H>
bool AllNamesAreTokens(H& h) {
  bool ok = true;
  h.VisitAll(
      [&](std::string_view k, std::string_view) { ok = ok && http::detail::IsValidHeaderName(k); });
  return ok;
}

// Reads `wire` (arriving in two pieces) into a fresh H, and when that succeeds checks that
// the written block parses back whole to the same summary. `prepare` adjusts the header
// before it is written; `first_line` gives the parts of the first line to compare.
template <class H, class Prepare, class FirstLine>
void HeaderRoundTrip(std::string_view wire, Prepare prepare, FirstLine first_line) {
  testing::PiecewiseReader src(wire, wire.size() / 2, /*one_byte=*/false);
  bufio::Reader r(&src);
  H h;
  if (h.Read(r) || !AllNamesAreTokens(h)) return;
  prepare(h);
  std::string written;
  h.AppendBytes(written);

  H again;
  Result<size_t> n = again.Parse(written);
  QX_FUZZ_CHECK(n.has_value(), "the written block does not parse");
  QX_FUZZ_CHECK(*n == written.size(), "the written block parses short");
  QX_FUZZ_CHECK_EQ(first_line(h), first_line(again), "the first line changed");
  QX_FUZZ_CHECK_EQ(HeaderSummary(h), HeaderSummary(again), "the headers changed");
}

}  // namespace qx::fuzz
