// Heap allocations of a checked sending in steady state. This binary replaces the global
// operator new with one that counts, so it holds only this test.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "loader/check.h"
#include "loader/test_sets_test_support.h"
#include "platform/log/log.h"
#include "tests/testing/counting_new.h"

namespace qx::loader {
namespace {

using std::chrono::microseconds;

constexpr int kSendings = 200;

class CheckAllocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::SetLevel(log::Level::kWarn);
    set_ = Prepared(R"(
requests:
  - request: {url: "http://h/json"}
    assert:
      and:
        - equals: {_ctx.response.status: 200}
        - range: {_ctx.response.body_json.count: {gte: 1, lte: 100}}
        - regexp: {_ctx.response.body_json.name: "^qu[a-z]+$"}
  - request: {url: "http://h/json"}
    register: [{seen: _ctx.response.status}]
    assert: {equals: {_ctx.response.header.X-Mode: "fast"}}
)");
    resp_.SetStatusCode(200);
    resp_.Header.Set("Content-Type", "application/json");
    resp_.Header.Set("Server", "bench-server/1.0");
    resp_.Header.Set("Date", "Tue, 15 Dec 2026 18:09:38 GMT");
    resp_.Header.Set("X-Mode", "fast");
  }
  void TearDown() override { log::SetLevel(log::Level::kInfo); }

  // Allocations per checked sending of item i over kSendings sendings after two that fill
  // the buffers;
  // `body(n)` is the body of the n-th sending.
  template <class BodyFn>
  double PerSending(size_t i, BodyFn body) {
    auto send = [&](int n) {
      resp_.SetBody(body(n));
      EXPECT_TRUE(checker_.Check(set_.requests[i], req_, resp_, worker_, stats_, 200,
                                 microseconds(1500), Error()));
    };
    send(0);
    send(0);
    const uint64_t before = testing::AllocationCount();
    for (int n = 1; n <= kSendings; ++n) send(n);
    return static_cast<double>(testing::AllocationCount() - before) / kSendings;
  }

  domain::LoaderConfig set_;
  domain::RunnerConfig runner_;
  ResponseChecker checker_{runner_};
  http::Request req_;
  http::Response resp_;
  util::MapStr worker_;
  LoadStats stats_;
};

TEST_F(CheckAllocTest, ARepeatedResponseCostsNothing) {
  EXPECT_EQ(PerSending(0, [](int) { return std::string_view(R"({"count":42,"name":"quorlix"})"); }),
            0.0);
  EXPECT_EQ(PerSending(1, [](int) { return std::string_view("{}"); }), 0.0);
  EXPECT_EQ(stats_.NumAssertInvalid, 0);
}

TEST_F(CheckAllocTest, AChangedBodyCostsOnlyItsJSONDocument) {
  // Each body differs: the document is parsed anew, and its map is a new value (its shared
  // block and its entries): two allocations. Nothing else of the context is made again.
  char text[64];
  auto body = [&text](int n) {
    const int len =
        std::snprintf(text, sizeof text, R"({"count":%d,"name":"quorlix"})", 10 + n % 90);
    return std::string_view(text, static_cast<size_t>(len));
  };
  EXPECT_EQ(PerSending(0, body), 2.0);
}

}  // namespace
}  // namespace qx::loader
