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
inline std::string_view TrimBlanks(std::string_view v) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v;
}

// Whether the header named `k` is one the Trailer line names (the writer sends those after
// the body, in the trailer block).
template <class H>
bool NamedAsTrailer(const H& h, std::string_view k) {
  bool named = false;
  h.VisitAllTrailer([&](std::string_view t) {
    if (t.size() != k.size()) return;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) same = (t[i] | 0x20) == (k[i] | 0x20);
    named = named || same;
  });
  return named;
}

template <class H>
std::string HeaderSummary(H& h) {
  std::string s = std::to_string(h.ContentLength()) + (h.ConnectionClose() ? " close" : "");
  h.VisitAll([&](std::string_view k, std::string_view v) {
    // The Cookie header is written from its parsed pairs, which normalises it; the pairs'
    // own round trip is the cookie target's.
    // Transfer-Encoding is framing, compared as ContentLength above; its place among the
    // lines is the writer's. Headers named as trailers go into the trailer block, compared
    // apart.
    if (k == "Cookie" || k == "Transfer-Encoding" || NamedAsTrailer(h, k)) return;
    // Host, User-Agent and Server are fields of their own that are absent when empty: one of
    // blanks only (left by folding) is written as a line that reads back empty.
    v = TrimBlanks(v);
    if (v.empty() && (k == "Host" || k == "User-Agent" || k == "Server")) return;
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
  if (h.Read(r)) return;
  // HTTP's optional white space around a value is never part of it. (The Cookie header is
  // written from its parsed pairs.)
  h.VisitAll([](std::string_view k, std::string_view v) {
    auto ows = [](char c) { return c == ' ' || c == '\t'; };
    QX_FUZZ_CHECK(k == "Cookie" || v.empty() || (!ows(v.front()) && !ows(v.back())),
                  "a value read keeps white space at an end");
  });
  if (!AllNamesAreTokens(h)) return;
  prepare(h);
  // A Content-Type of blanks only (left by folding) is written as a line that reads back
  // empty, which the header takes as absent (or as its default): it counts as empty here.
  if (!h.ContentType().empty() && TrimBlanks(h.ContentType()).empty()) h.SetContentType("");
  std::string written;
  h.AppendBytes(written);

  H again;
  Result<size_t> n = again.Parse(written);
  QX_FUZZ_CHECK(n.has_value(), "the written block does not parse");
  QX_FUZZ_CHECK(*n == written.size(), "the written block parses short");
  QX_FUZZ_CHECK_EQ(first_line(h), first_line(again), "the first line changed");
  QX_FUZZ_CHECK_EQ(HeaderSummary(h), HeaderSummary(again), "the headers changed");

  // The trailer block the header writes reads back to the same values.
  const std::string trailer(h.TrailerHeader());
  if (trailer.size() <= 2) return;  // no trailer names: CR LF alone
  Result<size_t> t = again.ParseTrailer(trailer);
  QX_FUZZ_CHECK(t.has_value(), "the written trailer block does not parse");
  QX_FUZZ_CHECK(*t == trailer.size(), "the written trailer block parses short");
  h.VisitAllTrailer([&](std::string_view name) {
    const std::string n(name);
    QX_FUZZ_CHECK_EQ(TrimBlanks(h.Peek(n)), TrimBlanks(again.Peek(n)), "a trailer changed");
  });
}

}  // namespace qx::fuzz
