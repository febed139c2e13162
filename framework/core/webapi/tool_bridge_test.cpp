#include "framework/core/webapi/tool_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "framework/core/util/values.h"
#include "framework/core/webapi/toolkit.h"
#include "platform/json/json.h"

namespace qx::webapi {
namespace {

// A tool server that keeps what it is given.
class FakeToolServer final : public ToolServer {
 public:
  void AddTool(Tool tool, ToolCallHandler handler) override {
    std::lock_guard lock(mu);
    names.push_back(tool.name);
    std::string name = tool.name;
    tools[name] = {std::move(tool), std::move(handler)};
  }
  ToolResult Call(const std::string& name, std::string_view args_json, HeaderMap headers = {}) {
    ToolCall call;
    if (!args_json.empty()) call.arguments = json::Read(args_json).value();
    call.headers = std::move(headers);
    return tools.at(name).second(call);
  }
  std::mutex mu;
  std::vector<std::string> names;
  std::map<std::string, std::pair<Tool, ToolCallHandler>> tools;
};

// Answers with what it was asked.
void Echo(ResponseWriter& w, Request& r, const Params& ps) {
  value::Map params;
  for (const Param& p : ps.items()) params.Put(p.Key, p.Value);
  std::string body;
  if (r.body != nullptr) {
    char buf[256];
    for (Result<size_t> n = r.body->Read(buf); n.has_value(); n = r.body->Read(buf)) {
      body.append(buf, *n);
    }
  }
  value::Map out{{"method", r.method},
                 {"path", std::string(r.url.PathOriginal())},
                 {"query", std::string(r.url.QueryString())},
                 {"content_type", std::string(r.header.Get("Content-Type"))},
                 {"trace", std::string(r.header.Get("X-Trace"))},
                 {"body", body},
                 {"params", params}};
  w.Header().Add("X-Seen", "1");
  IgnoreError(WriteJSON(w, out, 200));
}

HandlerOptions AutoTool(std::initializer_list<value::MapEntry> labels = {}) {
  HandlerOptions o;
  Feature(std::string(kFeatureMCPAuto))(o);
  o.Labels = util::MapStr(labels);
  return o;
}

value::Value JSONOf(const ToolResult& r) { return *r.structured.AsMap().Find("json"); }
std::string Field(const ToolResult& r, std::string_view key) {
  return std::string(JSONOf(r).AsMap().Find(key)->AsString());
}

TEST(ToolBridge, NamesAndDescriptions) {
  struct Case {
    const char* method;
    const char* path;
    HandlerOptions options;
    const char* name;
    const char* description;
  };
  const Case cases[] = {
      {"GET", "/queue/:id/stats", AutoTool(), "get_queue__id_stats", "Call GET /queue/:id/stats"},
      {"GET", "/", AutoTool(), "get", "Call GET /"},
      {"PATCH", "//x-y//", AutoTool(), "patch_x_y", "Call N/A //x-y//"},
      {"GET", "/a", AutoTool({{"mcp_tool_name", "  my tool  "}}), "my_tool", "Call GET /a"},
      {"GET", "/a", AutoTool({{"mcp_tool_name", "!!!"}, {"mcp_tool_description", " Reads "}}),
       "ui_handler", "Reads"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToolName(c.method, c.path, c.options), c.name) << c.path;
    EXPECT_EQ(ToolDescription(c.method, c.path, c.options), c.description) << c.path;
  }
  EXPECT_EQ(SanitizeToolName(":::"), "ui_handler");
}

TEST(ToolBridge, BuiltinSchema) {
  const std::string& s = BuiltinInputSchema();
  EXPECT_EQ(s.front(), '{');
  EXPECT_NE(s.find("\n\t\t\"body\": {"), std::string::npos);
  Result<value::Value> v = json::Read(s);
  ASSERT_TRUE(v.has_value());
  EXPECT_FALSE(v->AsMap().Find("additionalProperties")->AsBool());
  EXPECT_EQ(v->AsMap().Find("properties")->AsMap().size(), 5u);
}

TEST(ToolBridge, RegistrationOffersOnlyWithServerAndFeature) {
  HandleUIMethod(kGET, "/early/:id", Echo, {Feature(std::string(kFeatureMCPAuto))});
  EXPECT_FALSE(FindToolOptions("get_early__id"));

  auto server = std::make_shared<FakeToolServer>();
  SetToolServer(server);
  HandleUIMethod(kGET, "/plain", Echo);
  HandleUIMethod(kGET, "/offered", Echo,
                 {Feature(std::string(kFeatureMCPAuto)), AllowOPTIONSS(),
                  [](HandlerOptions& o) { o.Labels.map().Put("mcp_tool_output_schema", "{}"); }});
  SetToolServer(nullptr);
  HandleUIMethod(kGET, "/late", Echo, {Feature(std::string(kFeatureMCPAuto))});

  EXPECT_THAT(server->names, ::testing::ElementsAre("get_offered", "options_offered"));
  const Tool& tool = server->tools.at("get_offered").first;
  EXPECT_EQ(tool.input_schema, BuiltinInputSchema());
  EXPECT_EQ(tool.output_schema, std::optional<std::string>("{}"));
  std::optional<HandlerOptions> kept = FindToolOptions("get_offered");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->AllowOPTIONS);
  // The kept copy has labels of its own.
  EXPECT_FALSE(kept->Labels.map().SameAs(FindUIRoute(kGET, "/offered")->Options->Labels.map()));

  ToolResult r = server->Call("get_offered", "");
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(Field(r, "path"), "/offered");
}

TEST(ToolBridge, PathParametersByPosition) {
  FakeToolServer server;
  AddAutoUIMethodTool(server, "GET", "/a/:id/:idx/:id", AutoTool(), Echo);
  ToolResult r = server.Call("get_a__id__idx__id", R"({"path_params":{"id":42,"idx":"x/y z"}})");
  ASSERT_FALSE(r.is_error) << r.text;
  EXPECT_EQ(Field(r, "path"), "/a/42/x%2Fy%20z/42");
  value::Map params = JSONOf(r).AsMap().Find("params")->AsMap();
  EXPECT_EQ(params.Find("id")->AsString(), "42");
  EXPECT_EQ(params.Find("idx")->AsString(), "x/y z");

  ToolResult missing = server.Call("get_a__id__idx__id", R"({"path_params":{"id":1}})");
  EXPECT_TRUE(missing.is_error);
  EXPECT_EQ(missing.text, "missing required path parameter \"idx\"");
  EXPECT_TRUE(missing.structured.is_null());

  ToolResult bad = server.Call("get_a__id__idx__id", R"({"path_params":[1]})");
  EXPECT_TRUE(bad.is_error);
  EXPECT_THAT(bad.text, ::testing::StartsWith("failed to decode MCP tool arguments: "));
}

TEST(ToolBridge, QueryHeadersAndBodies) {
  FakeToolServer server;
  AddAutoUIMethodTool(server, "POST", "/items", AutoTool(), Echo);
  HeaderMap from_call;
  from_call.Add("X-Trace", "t1");

  ToolResult q = server.Call("post_items", R"({"query":{"tag":["a","b"],"size":5}})", from_call);
  EXPECT_EQ(Field(q, "query"), "size=5&tag=a&tag=b");
  EXPECT_EQ(Field(q, "trace"), "t1");
  EXPECT_EQ(Field(q, "body"), "");
  EXPECT_EQ(Field(q, "content_type"), "");

  ToolResult both = server.Call("post_items", R"({"body":{"k":[1]},"raw_body":"raw"})");
  EXPECT_EQ(Field(both, "body"), R"({"k":[1]})");
  EXPECT_EQ(Field(both, "content_type"), "application/json");

  ToolResult raw = server.Call(
      "post_items", R"({"raw_body":"a=1","headers":{"content-type":"text/plain","X-Trace":"t2"}})",
      from_call);
  EXPECT_EQ(Field(raw, "body"), "a=1");
  EXPECT_EQ(Field(raw, "content_type"), "text/plain");
  EXPECT_EQ(Field(raw, "trace"), "t2");  // the argument replaces the call's header

  const value::Map headers = raw.structured.AsMap().Find("headers")->AsMap();
  EXPECT_EQ(headers.Find("X-Seen")->Items().at(0).AsString(), "1");
  EXPECT_EQ(raw.structured.AsMap().Find("status_code")->AsInt(), 200);
}

TEST(ToolBridge, ErrorStatusMarksTheResult) {
  FakeToolServer server;
  AddAutoUIMethodTool(server, "GET", "/gone", AutoTool(),
                      [](ResponseWriter& w, Request&, const Params&) {
                        IgnoreError(WriteError(w, "not here", 404));
                      });
  AddAutoUIMethodTool(server, "GET", "/text", AutoTool(),
                      [](ResponseWriter& w, Request&, const Params&) { (void)w.Write("plain"); });
  ToolResult r = server.Call("get_gone", "");
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.text, R"({"error":{"reason":"not here"},"status":404})");
  const value::Map rec = r.structured.AsMap();
  EXPECT_EQ(rec.Find("status_code")->AsInt(), 404);
  EXPECT_EQ(rec.Find("body")->AsString(), r.text);
  EXPECT_EQ(util::InterfaceToInt(*rec.Find("json")->AsMap().Find("status")), 404);

  ToolResult t = server.Call("get_text", "");
  EXPECT_FALSE(t.is_error);
  EXPECT_EQ(t.structured.AsMap().Find("json"), nullptr);
}

TEST(ToolBridge, AuthorizationSeesTheRouteOptions) {
  FakeToolServer server;
  HandlerOptions guarded = AutoTool();
  RequirePermission({"generic#queue/read"})(guarded);
  AddAutoUIMethodTool(server, "GET", "/guarded", guarded, Echo);
  AddAutoUIMethodTool(server, "GET", "/open", AutoTool(), Echo);

  // No authorizer: only the public route runs.
  EXPECT_EQ(server.Call("get_guarded", "").text, "permission denied");
  EXPECT_TRUE(server.Call("get_guarded", "").is_error);
  EXPECT_FALSE(server.Call("get_open", "").is_error);

  std::vector<std::string> seen;
  SetRequestAuthorizer([&](const HeaderMap& h, const HandlerOptions& o) {
    seen.insert(seen.end(), o.RequirePermission.begin(), o.RequirePermission.end());
    return h.Get("Authorization") == "Bearer ok";
  });
  HeaderMap good;
  good.Set("Authorization", "Bearer ok");
  EXPECT_FALSE(server.Call("get_guarded", "", good).is_error);
  EXPECT_EQ(server.Call("get_guarded", "").text, "permission denied");
  EXPECT_EQ(server.Call("get_open", "").text, "permission denied");
  SetRequestAuthorizer({});
  EXPECT_THAT(seen, ::testing::Each("generic#queue/read"));
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace qx::webapi
