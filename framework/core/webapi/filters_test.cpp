// Filters are process-wide, so their test has a binary of its own.
#include <gtest/gtest.h>

#include <string>

#include "framework/core/webapi/routes.h"

namespace qx::webapi {
namespace {

class TraceFilter final : public UIFilters {
 public:
  explicit TraceFilter(int priority) : priority_(priority) {}
  Handle ApplyFilter(std::string_view, std::string_view, const HandlerOptions&,
                     Handle next) override {
    return [p = priority_, next](ResponseWriter& w, Request& r, const Params& ps) {
      (void)w.Write(std::to_string(p) + ">");
      next(w, r, ps);
      (void)w.Write("<" + std::to_string(p));
    };
  }
  int GetPriority() const override { return priority_; }

 private:
  int priority_;
};

TEST(GetWrappedHandler, HighestPriorityInnermost) {
  Handle inner = [](ResponseWriter& w, Request&, const Params&) { (void)w.Write("h"); };
  HandlerOptions opts;
  {
    ResponseRecorder rec;
    auto r = Request::New("GET", "/");
    GetWrappedHandler("GET", "/", opts, inner)(rec, *r, Params{});
    EXPECT_EQ(rec.Body(), "h");
  }
  for (int p : {1, 5, 3}) AddUIFilter(std::make_shared<TraceFilter>(p));
  ResponseRecorder rec;
  auto r = Request::New("GET", "/");
  GetWrappedHandler("GET", "/", opts, inner)(rec, *r, Params{});
  // 5 wraps first (innermost), 1 last (outermost).
  EXPECT_EQ(rec.Body(), "1>3>5>h<5<3<1");
}

}  // namespace
}  // namespace qx::webapi
