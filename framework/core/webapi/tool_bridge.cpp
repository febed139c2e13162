#include "framework/core/webapi/tool_bridge.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "framework/core/errors/errors.h"
#include "framework/core/util/strings.h"
#include "framework/core/util/values.h"
#include "framework/lib/http/conv.h"
#include "platform/base/trim.h"
#include "platform/format/format.h"
#include "platform/json/json.h"

namespace qx::webapi {
namespace {

// The process-wide state of the bridge: the server and the tool map share one lock; the
// authorizer has its own and is called outside both.
struct BridgeState {
  std::mutex mu;
  std::shared_ptr<ToolServer> server;
  std::map<std::string, HandlerOptions, std::less<>> tools;

  std::shared_mutex authorizer_mu;
  RequestAuthorizer authorizer;
};

BridgeState& Bridge() {
  static BridgeState* state = new BridgeState();  // never destroyed
  return *state;
}

bool IsNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The label's text form with surrounding white space removed; empty when absent or null.
std::string LabelText(const HandlerOptions& options, std::string_view key) {
  const value::Value* v = options.Labels.map().Find(key);
  if (v == nullptr || v->is_null()) return {};
  return std::string(TrimSpaces(util::ToString(*v)));
}

// The label as raw JSON: texts and bytes as they are, other values encoded.
std::optional<std::string> RawJSONLabel(const HandlerOptions& options, std::string_view key) {
  const value::Value* v = options.Labels.map().Find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_string() || v->is_bytes()) return std::string(v->AsString());
  Result<std::string> text = json::Write(*v);
  if (!text.has_value()) return std::nullopt;
  return *text;
}

bool AllowsPublicAccess(const HandlerOptions& options) {
  return !options.RequireLogin && options.RequirePermission.empty();
}

bool Authorize(const HeaderMap& headers, const HandlerOptions& options) {
  BridgeState& s = Bridge();
  RequestAuthorizer authorizer;
  {
    std::shared_lock lock(s.authorizer_mu);
    authorizer = s.authorizer;
  }
  // Without an authorizer nobody can vouch for the caller: only public routes run.
  if (!authorizer) return AllowsPublicAccess(options);
  return authorizer(headers, options);
}

ToolResult ErrorResult(std::string_view text) {
  return ToolResult{.is_error = true, .text = std::string(text), .structured = value::Value()};
}

// Escapes a text for one URL path segment: "/" and "?" are escaped too.
void AppendPathSegment(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    bool keep = IsNameByte(static_cast<char>(c)) || c == '-' || c == '.' || c == '~' || c == '$' ||
                c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

struct RouteArguments {
  value::Map path_params;
  value::Map query;
  value::Map headers;
  value::Value body;
  std::string raw_body;
};

Result<RouteArguments> DecodeArguments(const ToolCall& call) {
  RouteArguments args;
  if (!call.arguments || call.arguments->is_null()) return args;
  auto fail = [](std::string_view why) {
    return errors::Errorf("failed to decode MCP tool arguments: %s", why);
  };
  if (!call.arguments->is_map()) return fail("arguments are not an object");
  const value::Map m = call.arguments->AsMap();
  auto map_part = [&](std::string_view key, value::Map& out) -> Error {
    const value::Value* v = m.Find(key);
    if (v == nullptr || v->is_null()) return Error();
    if (!v->is_map()) return fail(format::Sprintf("%q is not an object", key));
    out = v->AsMap();
    return Error();
  };
  QX_RETURN_IF_ERROR(map_part("path_params", args.path_params));
  QX_RETURN_IF_ERROR(map_part("query", args.query));
  QX_RETURN_IF_ERROR(map_part("headers", args.headers));
  if (const value::Value* b = m.Find("body")) args.body = *b;
  if (const value::Value* raw = m.Find("raw_body"); raw != nullptr && !raw->is_null()) {
    if (!raw->is_string()) return fail("\"raw_body\" is not a string");
    args.raw_body.assign(raw->AsString());
  }
  return args;
}

// The path with each ":name" replaced, by position, with its escaped value; the route
// parameters in path order. Replacing by position keeps one value from landing inside
// another parameter's name (":id" within ":idx").
Result<std::string> BuildPath(std::string_view path, const value::Map& values, Params& params) {
  std::string out;
  out.reserve(path.size());
  size_t i = 0;
  while (i < path.size()) {
    size_t end = i + 1;
    if (path[i] == ':') {
      while (end < path.size() && IsNameByte(path[end])) ++end;
    }
    if (path[i] != ':' || end == i + 1) {
      out.push_back(path[i++]);
      continue;
    }
    std::string_view name = path.substr(i + 1, end - i - 1);
    const value::Value* v = values.Find(name);
    if (v == nullptr) {
      return errors::Errorf("missing required path parameter %q", name);
    }
    std::string text = util::ToString(*v);
    params.Add(name, text);
    AppendPathSegment(out, text);
    i = end;
  }
  return out;
}

std::string EncodeQuery(const value::Map& query) {
  std::string out;
  auto add = [&](std::string_view key, const value::Value& v) {
    if (!out.empty()) out.push_back('&');
    http::AppendQuotedArg(out, key);
    out.push_back('=');
    http::AppendQuotedArg(out, util::ToString(v));
  };
  for (const value::MapEntry& e : query) {  // keys in ascending order
    if (e.value.is_list()) {
      for (const value::Value& item : e.value.Items()) add(e.key, item);
    } else {
      add(e.key, e.value);
    }
  }
  return out;
}

value::Value HeadersRecord(const HeaderMap& headers) {
  value::Map out;
  for (const auto& [name, values] : headers.entries()) {
    value::List list;
    for (const std::string& v : values) list.Append(v);
    out.Put(name, list);
  }
  return out;
}

}  // namespace

void SetToolServer(std::shared_ptr<ToolServer> server) {
  BridgeState& s = Bridge();
  std::lock_guard lock(s.mu);
  s.server = std::move(server);
}

void SetRequestAuthorizer(RequestAuthorizer authorizer) {
  BridgeState& s = Bridge();
  std::unique_lock lock(s.authorizer_mu);
  s.authorizer = std::move(authorizer);
}

const std::string& BuiltinInputSchema() {
  static const std::string* schema = [] {
    auto prop = [](std::string_view type, std::string_view description, bool open) {
      value::Map p{{"description", description}};
      if (!type.empty()) p.Put("type", type);
      if (open) p.Put("additionalProperties", true);
      return value::Value(p);
    };
    value::Map props{
        {"path_params", prop("object", "Values for route parameters such as :id.", true)},
        {"query", prop("object", "Query string parameters.", true)},
        {"headers", prop("object", "Additional request headers.", true)},
        {"body", prop("", "JSON request body for POST, PUT, PATCH, or DELETE handlers.", false)},
        {"raw_body", prop("string", "Raw request body. Used when body is not set.", false)},
    };
    value::Map root{{"type", "object"}, {"additionalProperties", false}, {"properties", props}};
    return new std::string(json::WriteIndent(root, "", "\t").value());
  }();
  return *schema;
}

std::string SanitizeToolName(std::string_view text) {
  std::string_view trimmed = TrimSpaces(text);
  std::string out;
  bool in_run = false;
  for (char c : trimmed) {
    if (c == ':') c = '_';
    if (IsNameByte(c)) {
      out.push_back(c);
      in_run = false;
    } else if (!in_run) {
      out.push_back('_');
      in_run = true;
    }
  }
  size_t b = out.find_first_not_of('_');
  if (b == std::string::npos) return "ui_handler";
  size_t e = out.find_last_not_of('_');
  return out.substr(b, e - b + 1);
}

std::string ToolName(std::string_view method, std::string_view path,
                     const HandlerOptions& options) {
  std::string label = LabelText(options, "mcp_tool_name");
  if (!label.empty()) return SanitizeToolName(label);
  std::string name;
  for (char c : method) name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  name.push_back('_');
  size_t b = path.find_first_not_of('/');
  if (b != std::string_view::npos) {
    name.append(path.substr(b, path.find_last_not_of('/') - b + 1));
  }
  return SanitizeToolName(name);
}

std::string ToolDescription(std::string_view method, std::string_view path,
                            const HandlerOptions& options) {
  std::string label = LabelText(options, "mcp_tool_description");
  if (!label.empty()) return label;
  return format::Sprintf("Call %s %s", MethodString(method), path);
}

void AddAutoUIMethodTool(ToolServer& server, std::string_view method, std::string_view path,
                         const HandlerOptions& options, Handle handler) {
  if (!handler || !options.Feature(kFeatureMCPAuto)) return;
  Tool tool{
      .name = ToolName(method, path, options),
      .description = ToolDescription(method, path, options),
      .input_schema = RawJSONLabel(options, "mcp_tool_input_schema").value_or(BuiltinInputSchema()),
      .output_schema = RawJSONLabel(options, "mcp_tool_output_schema")};
  // The tool keeps its own copy: lists and maps are values here, labels are cloned.
  HandlerOptions copy = options;
  copy.Labels = options.Labels.Clone();
  {
    BridgeState& s = Bridge();
    std::lock_guard lock(s.mu);
    s.tools.insert_or_assign(tool.name, copy);
  }
  server.AddTool(
      std::move(tool),
      [m = std::string(method), p = std::string(path), o = std::move(copy),
       h = std::move(handler)](const ToolCall& call) { return CallAutoUIRoute(m, p, o, h, call); });
}

ToolResult CallAutoUIRoute(std::string_view method, std::string_view path,
                           const HandlerOptions& options, const Handle& handler,
                           const ToolCall& call) {
  if (!Authorize(call.headers, options)) return ErrorResult("permission denied");

  Result<RouteArguments> args = DecodeArguments(call);
  if (!args.has_value()) return ErrorResult(args.error().Message());

  Params params;
  Result<std::string> built = BuildPath(path, args->path_params, params);
  if (!built.has_value()) return ErrorResult(built.error().Message());

  std::string body;
  bool has_body = false;
  if (!args->body.is_null()) {
    Result<std::string> text = json::Write(args->body);
    if (!text.has_value()) return ErrorResult(text.error().Message());
    body = std::move(*text);
    has_body = true;
  } else if (!args->raw_body.empty()) {
    body = std::move(args->raw_body);
    has_body = true;
  }

  std::string uri = std::move(*built);
  std::string query = EncodeQuery(args->query);
  if (!query.empty()) uri += "?" + query;
  std::unique_ptr<Request> r = Request::New(method, uri, body);
  for (const auto& [name, values] : call.headers.entries()) {
    for (const std::string& v : values) r->header.Add(name, v);
  }
  for (const value::MapEntry& e : args->headers) {
    if (e.value.is_list()) {
      for (const value::Value& item : e.value.Items()) r->header.Add(e.key, util::ToString(item));
    } else {
      r->header.Set(e.key, util::ToString(e.value));
    }
  }
  if (has_body && !r->header.Has("Content-Type")) r->header.Set("Content-Type", "application/json");

  Handle wrapped = GetWrappedHandler(method, path, options, handler);
  ResponseRecorder rec;
  wrapped(rec, *r, params);

  value::Map record{{"status_code", rec.Code()},
                    {"headers", HeadersRecord(rec.SentHeader())},
                    {"body", rec.Body()}};
  if (!rec.Body().empty()) {
    if (Result<value::Value> decoded = json::Read(rec.Body()); decoded.has_value()) {
      record.Put("json", *decoded);
    }
  }
  return ToolResult{.is_error = rec.Code() >= 400, .text = rec.Body(), .structured = record};
}

std::optional<HandlerOptions> FindToolOptions(std::string_view tool_name) {
  BridgeState& s = Bridge();
  std::lock_guard lock(s.mu);
  auto it = s.tools.find(tool_name);
  if (it == s.tools.end()) return std::nullopt;
  return it->second;
}

namespace detail {

void OfferUIRoute(std::string_view method, std::string_view path, const HandlerOptions* options,
                  const Handle& handler) {
  if (options == nullptr || !options->Feature(kFeatureMCPAuto)) return;
  std::shared_ptr<ToolServer> server;
  {
    BridgeState& s = Bridge();
    std::lock_guard lock(s.mu);
    server = s.server;
  }
  if (server != nullptr) AddAutoUIMethodTool(*server, method, path, *options, handler);
}

}  // namespace detail
}  // namespace qx::webapi
