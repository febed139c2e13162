// The tool bridge: offers UI routes that carry the feature "feature_mcp_auto" as tools of a
// tool server, and runs a tool call as an HTTP request on the route's handler in memory.
//
// Dormant until a server calls SetToolServer; nothing here has a transport.
//
// A tool's name is the route label "mcp_tool_name" when set, else the lower-case method, "_"
// and the path without its outer "/", sanitized ("[^A-Za-z0-9_]+" runs and ":" become "_",
// outer "_" removed, "ui_handler" when nothing is left). Its description is the label
// "mcp_tool_description", else "Call <method> <path>". Its input schema is the label
// "mcp_tool_input_schema", else BuiltinInputSchema(); "mcp_tool_output_schema" sets the
// output schema.
//
// Tool arguments (a JSON object): "path_params" (values for ":name" segments), "query",
// "headers", "body" (sent as compact JSON) and "raw_body" (sent as is when "body" is absent).
// The result's structured record holds "status_code", "headers", "body" and, for a JSON body,
// "json"; a status of 400 or more marks the result as an error.
//
// Access: a call is run only when the request authorizer, given the call's headers and the
// route's options, allows it. Without an authorizer only routes open to the public (no login
// and no permission required) are run; every other call gets "permission denied".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/webapi/handler_options.h"
#include "framework/core/webapi/routes.h"
#include "framework/core/webapi/server_types.h"
#include "platform/value/value.h"

namespace qx::webapi {

inline constexpr std::string_view kFeatureMCPAuto = "feature_mcp_auto";

struct Tool {
  std::string name;
  std::string description;
  std::string input_schema;                  // raw JSON
  std::optional<std::string> output_schema;  // raw JSON
};

struct ToolCall {
  std::optional<value::Value> arguments;  // nothing: a call without arguments
  HeaderMap headers;                      // the HTTP headers the call came with
};

struct ToolResult {
  bool is_error = false;
  std::string text;
  value::Value structured;  // null for a plain error result
};

using ToolCallHandler = std::function<ToolResult(const ToolCall&)>;

// What the bridge needs of a tool server.
class ToolServer {
 public:
  virtual ~ToolServer() = default;
  virtual void AddTool(Tool tool, ToolCallHandler handler) = 0;
};

// Sets (or, with nullptr, clears) the server later UI registrations are offered to.
void SetToolServer(std::shared_ptr<ToolServer> server);

using RequestAuthorizer = std::function<bool(const HeaderMap&, const HandlerOptions&)>;
// Sets (or, with an empty function, clears) the request authorizer.
void SetRequestAuthorizer(RequestAuthorizer authorizer);

// The built-in input schema, tab-indented JSON.
const std::string& BuiltinInputSchema();

std::string SanitizeToolName(std::string_view text);
std::string ToolName(std::string_view method, std::string_view path, const HandlerOptions& options);
std::string ToolDescription(std::string_view method, std::string_view path,
                            const HandlerOptions& options);

// Adds the route as a tool of server (when it has the feature) and records its options.
void AddAutoUIMethodTool(ToolServer& server, std::string_view method, std::string_view path,
                         const HandlerOptions& options, Handle handler);

// Runs one tool call on the route's handler (wrapped by the UI filters).
ToolResult CallAutoUIRoute(std::string_view method, std::string_view path,
                           const HandlerOptions& options, const Handle& handler,
                           const ToolCall& call);

// A copy of the options recorded for the tool, or nothing.
std::optional<HandlerOptions> FindToolOptions(std::string_view tool_name);

namespace detail {
// Called by HandleUIMethod for every stored UI route.
void OfferUIRoute(std::string_view method, std::string_view path, const HandlerOptions* options,
                  const Handle& handler);
}  // namespace detail

}  // namespace qx::webapi
