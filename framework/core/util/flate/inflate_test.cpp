#include "framework/core/util/flate/inflate.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/testing/compress.h"
#include "tests/testing/matchers.h"
#include "tests/testing/piecewise_reader.h"

namespace qx::util::flate {
namespace {

using ::qx::testing::HasErrorText;
using ::qx::testing::IsOk;
using ::qx::testing::PiecewiseReader;

std::string Compress(Format format, std::string_view plain) {
  return format == Format::kGzip ? qx::testing::Gzip(plain) : qx::testing::Zlib(plain);
}

std::unique_ptr<Reader> Make(Format format) {
  Result<std::unique_ptr<Reader>> r = Reader::New(format);
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

// Reads r to its end through a small buffer: the decoded bytes and the error that ended it.
std::pair<std::string, Error> Drain(Reader& r) {
  std::string out;
  char buf[7];
  for (;;) {
    Result<size_t> n = r.Read(buf);
    if (!n) return {out, n.error() == io::kEOF ? Error() : n.error()};
    EXPECT_GT(*n, 0u);
    out.append(buf, *n);
  }
}

std::string Sample() {
  std::string s;
  for (int i = 0; i < 40; ++i) s += "line " + std::to_string(i % 7) + " of the body\n";
  return s;
}

TEST(InflateTest, DecodesWhateverWayTheInputIsSplit) {
  const std::string text = Sample();
  const std::string gz = Compress(Format::kGzip, text);
  const struct {
    const char* name;
    Format format;
    std::string input;
    std::string want;
  } cases[] = {
      {"gzip", Format::kGzip, gz, text},
      {"gzip members in a row", Format::kGzip,
       Compress(Format::kGzip, "two ") + Compress(Format::kGzip, "") +
           Compress(Format::kGzip, "members"),
       "two members"},
      {"empty gzip member", Format::kGzip, Compress(Format::kGzip, ""), ""},
      {"zlib", Format::kZlib, Compress(Format::kZlib, text), text},
      {"bytes after a zlib stream are not decoded", Format::kZlib,
       Compress(Format::kZlib, "one") + "junk", "one"},
  };
  std::unique_ptr<Reader> gzip = Make(Format::kGzip), zlib = Make(Format::kZlib);
  for (const auto& c : cases) {
    Reader& r = c.format == Format::kGzip ? *gzip : *zlib;
    for (size_t split = 0; split <= c.input.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + " split at " + std::to_string(split));
      PiecewiseReader src(c.input, split, /*one_byte=*/split % 2 == 0);
      r.Reset(&src);
      auto [out, err] = Drain(r);
      ASSERT_THAT(err, IsOk()) << err.Message();
      ASSERT_EQ(out, c.want);
      EXPECT_EQ(r.Read(std::span<char>()).error(), io::kEOF);
    }
  }
}

TEST(InflateTest, BadInputFailsWithItsKind) {
  const std::string gz = Compress(Format::kGzip, "some text to spoil");
  const std::string zl = Compress(Format::kZlib, "some text to spoil");
  std::string bad_crc = gz, bad_length = gz, bad_adler = zl;
  bad_crc[gz.size() - 8] ^= 1;
  bad_length[gz.size() - 4] ^= 1;
  bad_adler[zl.size() - 1] ^= 1;
  // A valid gzip header, then a block of the reserved type 3.
  const std::string bad_block("\x1f\x8b\x08\0\0\0\0\0\0\x03\x07", 11);
  const struct {
    const char* name;
    Format format;
    std::string input;
    std::optional<Fault> fault;  // none: the input ended too early
    std::string text;
    std::string decoded;  // what comes out before the failure
  } cases[] = {
      {"empty gzip", Format::kGzip, "", std::nullopt, "flate: no input", ""},
      {"empty zlib", Format::kZlib, "", std::nullopt, "flate: no input", ""},
      {"cut gzip", Format::kGzip, gz.substr(0, gz.size() - 3), std::nullopt, "unexpected EOF",
       "some text to spoil"},
      {"cut zlib", Format::kZlib, zl.substr(0, 5), std::nullopt, "unexpected EOF", "so"},
      {"not gzip", Format::kGzip, "not gzip at all", Fault::kHeader, "incorrect header check", ""},
      {"not zlib", Format::kZlib, "not zlib", Fault::kHeader, "incorrect header check", ""},
      {"gzip checksum", Format::kGzip, bad_crc, Fault::kChecksum, "incorrect data check",
       "some text to spoil"},
      {"gzip length", Format::kGzip, bad_length, Fault::kChecksum, "incorrect length check",
       "some text to spoil"},
      {"zlib checksum", Format::kZlib, bad_adler, Fault::kChecksum, "incorrect data check",
       "some text to spoil"},
      {"reserved block type", Format::kGzip, bad_block, Fault::kCorrupt, "invalid block type", ""},
      {"junk after a gzip member", Format::kGzip, gz + "junk", Fault::kHeader,
       "incorrect header check", "some text to spoil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Reader> r = Make(c.format);
    io::StringReader src(c.input);
    r->Reset(&src);
    auto [out, err] = Drain(*r);
    EXPECT_EQ(out, c.decoded);
    EXPECT_THAT(err, HasErrorText(c.text));
    if (c.fault) {
      const DataError* d = As<DataError>(err);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->fault(), *c.fault);
    } else {
      EXPECT_EQ(err, c.input.empty() ? kErrNoInput : io::kErrUnexpectedEOF);
    }
    // The failure is kept, and a Reset makes the reader good for the next input.
    EXPECT_EQ(r->Read(std::span<char>()).error(), err);
    const std::string good = Compress(c.format, "again");
    io::StringReader next(good);
    r->Reset(&next);
    EXPECT_EQ(Drain(*r), std::make_pair(std::string("again"), Error()));
  }
}

TEST(InflateTest, SourceErrorsComeAsTheyStandAfterTheBytesDecoded) {
  // A source that fails at once, even as a stream cut short, is not an empty input.
  for (Format format : {Format::kGzip, Format::kZlib}) {
    PiecewiseReader src("", 0, /*one_byte=*/false, io::kErrUnexpectedEOF);
    std::unique_ptr<Reader> r = Make(format);
    r->Reset(&src);
    EXPECT_EQ(Drain(*r).second, io::kErrUnexpectedEOF);
  }
  const Error broken = NewError("source broke");
  for (Format format : {Format::kGzip, Format::kZlib}) {
    SCOPED_TRACE(format == Format::kGzip ? "gzip" : "zlib");
    const std::string whole = Compress(format, "all of it");
    for (size_t cut : {whole.size(), whole.size() / 2}) {
      SCOPED_TRACE(cut);
      PiecewiseReader src(std::string_view(whole).substr(0, cut), cut, /*one_byte=*/false, broken);
      std::unique_ptr<Reader> r = Make(format);
      r->Reset(&src);
      auto [out, err] = Drain(*r);
      if (cut == whole.size() && format == Format::kZlib) {
        // The stream's end is known without asking the source for more.
        EXPECT_THAT(err, IsOk());
      } else {
        EXPECT_EQ(err, broken);
      }
      if (cut == whole.size()) {
        EXPECT_EQ(out, "all of it");
      } else {
        EXPECT_TRUE(std::string_view("all of it").starts_with(out)) << out;
      }
    }
  }
}

}  // namespace
}  // namespace qx::util::flate
