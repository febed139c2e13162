#include "framework/core/webapi/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "tests/testing/log_capture.h"

namespace qx::webapi {
namespace {

using ::testing::HasSubstr;

Handle Answer(std::string text) {
  return [text](ResponseWriter& w, Request&, const Params&) { (void)w.Write(text); };
}

// The body the UI route under method and path answers with; empty when there is none.
std::string RunUI(std::string_view method, std::string_view path) {
  std::optional<RegisteredAPIHandler> route = FindUIRoute(method, path);
  if (!route) return {};
  ResponseRecorder rec;
  auto r = Request::New(method, path);
  route->Handler(rec, *r, Params{});
  return rec.Body();
}

Option Prio(int64_t priority, bool overrides) {
  return [=](HandlerOptions& o) {
    o.Priority = priority;
    o.Override = overrides;
  };
}

TEST(HandleUIMethod, PriorityAndOverrideRules) {
  struct Case {
    const char* name;
    int64_t stored_priority;
    bool stored_override;
    int64_t new_priority;
    bool new_override;
    bool replaced;
  };
  const Case cases[] = {
      {"override-5-over-override-9", 9, true, 5, true, false},
      {"override-9-over-override-5", 5, true, 9, true, true},
      {"override-5-over-plain-9", 9, false, 5, true, true},
      {"plain-3-over-override-3", 3, true, 3, false, true},
      {"plain-2-over-override-3", 3, true, 2, false, false},
      {"plain-1-over-plain-2", 2, false, 1, false, false},
      {"plain-2-over-plain-2", 2, false, 2, false, true},
  };
  for (const Case& c : cases) {
    std::string path = std::string("/rules/") + c.name;
    HandleUIMethod(kGET, path, Answer("first"), {Prio(c.stored_priority, c.stored_override)});
    HandleUIMethod(kGET, path, Answer("second"), {Prio(c.new_priority, c.new_override)});
    EXPECT_EQ(RunUI(kGET, path), c.replaced ? "second" : "first") << c.name;
    // The registry holds the latest registration's options even when it was skipped.
    std::optional<HandlerOptions> opts = FindRegisteredOptions(OptionRegistry::GetKey(kGET, path));
    ASSERT_TRUE(opts) << c.name;
    EXPECT_EQ(opts->Priority, c.new_priority) << c.name;
  }
}

TEST(HandleUIMethod, OptionsRouteSharesTheRecordAndSkipsChangeNeither) {
  HandleUIMethod(kGET, "/shared", Answer("one"), {AllowOPTIONSS(), Prio(4, false)});
  auto get = FindUIRoute(kGET, "/shared");
  auto opt = FindUIRoute(kOPTIONS, "/shared");
  ASSERT_TRUE(get && opt);
  EXPECT_EQ(get->Options.get(), opt->Options.get());
  EXPECT_TRUE(get->Options->AllowOPTIONS);

  HandleUIMethod(kGET, "/shared", Answer("two"), {AllowOPTIONSS(), Prio(1, false)});
  EXPECT_EQ(RunUI(kGET, "/shared"), "one");
  EXPECT_EQ(RunUI(kOPTIONS, "/shared"), "one");
  EXPECT_EQ(FindUIRoute(kGET, "/shared")->Options->Priority, 4);
}

TEST(HandleUIMethod, NoOptionsLeavesTheRegistryAndReplaceLogsNA) {
  qx::testing::LogCapture logs(log::Level::kTrace);

  HandleUIMethod(kGET, "/plain", Answer("a"), {RequireLogin()});
  HandleUIMethod(kGET, "/plain", Answer("b"));
  EXPECT_EQ(RunUI(kGET, "/plain"), "b");
  EXPECT_TRUE(FindRegisteredOptions("GET/plain")->RequireLogin);
  EXPECT_FALSE(FindUIRoute(kGET, "/plain")->Options->RequireLogin);

  HandleUIMethod(kPATCH, "/patched", Answer("a"));
  HandleUIMethod(kPATCH, "/patched", Answer("b"));
  std::vector<std::string> got = logs.Lines();
  EXPECT_THAT(got,
              ::testing::Contains(HasSubstr("replace api: [GET] [/plain], priority: [0] >= [0]")));
  EXPECT_THAT(
      got, ::testing::Contains(HasSubstr("replace api: [N/A] [/patched], priority: [0] >= [0]")));
  EXPECT_FALSE(FindRegisteredOptions("PATCH/patched"));
}

TEST(Options, EachSetsItsFields) {
  HandlerOptions o;
  for (const Option& opt : {RequireLogin(), AllowOPTIONSS(), Feature("feature_cors"),
                            RequirePermission({"a#b/c", "d#e/f"}), RequirePermission({"g#h/i"})}) {
    opt(o);
  }
  EXPECT_TRUE(o.RequireLogin);
  EXPECT_TRUE(o.AllowOPTIONS);
  EXPECT_FALSE(o.OptionLogin);
  EXPECT_THAT(o.RequirePermission, ::testing::ElementsAre("a#b/c", "d#e/f", "g#h/i"));
  EXPECT_TRUE(o.Feature("feature_cors"));
  EXPECT_FALSE(o.Feature("feature_mcp_auto"));
  AllowPublicAccess()(o);
  EXPECT_FALSE(o.RequireLogin);
  EXPECT_FALSE(HandlerOptions{}.Feature("feature_cors"));
  EXPECT_EQ(OptionRegistry::GetKey("GET", "/a"), "GET/a");
}

TEST(HandleAPIMethod, LaterRegistrationReplaces) {
  HandleAPIMethod(kPOST, "/api/x", Answer("1"));
  HandleAPIMethod(kPOST, "/api/x", Answer("2"));
  std::optional<Handle> h = FindAPIHandler(kPOST, "/api/x");
  ASSERT_TRUE(h);
  ResponseRecorder rec;
  auto r = Request::New(kPOST, "/api/x");
  (*h)(rec, *r, Params{});
  EXPECT_EQ(rec.Body(), "2");
  EXPECT_FALSE(FindAPIHandler(kGET, "/api/x"));
}

TEST(HandleAPIMethod, OptionsTravelWithTheRoute) {
  HandleAPIMethod(kDELETE, "/api/guarded", Answer("1"), {RequirePermission({"c#r/delete"})});
  std::optional<RegisteredAPIHandler> route = FindAPIRoute(kDELETE, "/api/guarded");
  ASSERT_TRUE(route);
  EXPECT_TRUE(route->Options->RequireLogin);
  EXPECT_THAT(route->Options->RequirePermission, ::testing::ElementsAre("c#r/delete"));
  // API routes stay out of the UI option registry.
  EXPECT_FALSE(FindRegisteredOptions(OptionRegistry::GetKey(kDELETE, "/api/guarded")));

  // A later registration replaces the options along with the handler.
  HandleAPIMethod(kDELETE, "/api/guarded", Answer("2"));
  route = FindAPIRoute(kDELETE, "/api/guarded");
  ASSERT_TRUE(route);
  EXPECT_FALSE(route->Options->RequireLogin);
  EXPECT_TRUE(route->Options->RequirePermission.empty());
}

TEST(MethodString, ListedMethodsOnly) {
  for (const char* m : {"GET", "PUT", "HEAD", "POST", "DELETE"}) EXPECT_EQ(MethodString(m), m);
  for (const char* m : {"OPTIONS", "PATCH", "get"}) EXPECT_EQ(MethodString(m), "N/A");
}

}  // namespace
}  // namespace qx::webapi
