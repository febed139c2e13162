#include "framework/core/pipeline/record_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/core/pipeline/init.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"
#include "tests/testing/panic_text.h"

namespace qx::pipeline {
namespace {

using qx::testing::HasErrorText;
using qx::testing::IsOk;
using qx::testing::PanicText;

// A codec of its own name that turns every event into the same bytes.
class Fixed final : public RecordCodec {
 public:
  explicit Fixed(std::string name) : name_(std::move(name)) {}
  Result<event::Event> Decode(std::string_view) const override { return event::Event(); }
  Result<std::string> Encode(const event::Event&) const override { return std::string("x"); }
  std::string Name() const override { return name_; }
  std::string Namespace() const override { return "test"; }

 private:
  std::string name_;
};

TEST(RecordCodecTest, OtelIsRegisteredOnceAtStart) {
  // The package's start-up also makes the process-wide pool, whose purge task needs a Run.
  qx::testing::InRuntime([] {
    InitPackage();
    InitPackage();  // start-up runs once: no duplicate
  });
  std::shared_ptr<RecordCodec> otel = FindRecordCodec("otel");
  ASSERT_NE(otel, nullptr);
  EXPECT_EQ(otel->Name(), "otel");
  EXPECT_EQ(otel->Namespace(), "");
  EXPECT_EQ(RecordCodecVersion("otel"), 1);

  // The registered codec is the envelope.
  Result<event::Event> ev =
      otel->Decode(R"({"payload":{"a":1},"timestamp":"2026-01-01T00:00:00Z"})");
  ASSERT_THAT(ev, IsOk());
  EXPECT_EQ(otel->Encode(*ev).value(), R"({"payload":{"a":1},"timestamp":"2026-01-01T00:00:00Z"})");

  EXPECT_THAT(RegisterRecordCodec(std::make_shared<Fixed>("otel")),
              HasErrorText("record codec with same name already exists: otel"));
  EXPECT_EQ(PanicText([] { MustRegisterRecordCodec(NewOtelCodec()); }),
            "record codec with same name already exists: otel");
  // The failed registrations changed nothing.
  EXPECT_EQ(FindRecordCodec("otel")->Namespace(), "");
}

TEST(RecordCodecTest, RegistersByName) {
  // The registry lives for the process: a name of its own for each run of this test.
  static int run = 0;
  const std::string name = "fixed-" + std::to_string(++run);
  EXPECT_EQ(FindRecordCodec(name), nullptr);
  EXPECT_EQ(RecordCodecVersion(name), 0);
  ASSERT_THAT(RegisterRecordCodec(std::make_shared<Fixed>(name)), IsOk());
  ASSERT_NE(FindRecordCodec(name), nullptr);
  EXPECT_EQ(FindRecordCodec(name)->Encode(event::Event()).value(), "x");
  EXPECT_EQ(RecordCodecVersion(name), 1);
}

}  // namespace
}  // namespace qx::pipeline
