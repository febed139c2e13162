#include "framework/core/model/instance.h"

#include <chrono>

#include "framework/core/errors/errors.h"
#include "framework/core/util/net/http_client.h"
#include "framework/core/util/strings.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/runtime/time.h"

namespace qx::model {

namespace {

constexpr std::string_view kMasked = "******";

value::Value TextList(const std::vector<std::string>& texts) {
  value::List l;
  for (const std::string& t : texts) l.Append(value::Value(t));
  return value::Value(std::move(l));
}

void PutText(value::Map& m, std::string_view key, const std::string& s) {
  if (!s.empty()) m.Put(key, s);
}

value::Value ApplicationValue(const env::Application& app) {
  Result<value::Value> v = json::Read(app.ToJSON());
  return v ? *v : value::Value::NewMap();
}

}  // namespace

value::Value BasicAuth::ToValue() const {
  value::Map m;
  PutText(m, "username", Username);
  PutText(m, "password", Password.String());
  return m;
}

value::Value Token::ToValue() const {
  value::Map m;
  PutText(m, "value", Value);
  return m;
}

value::Value Instance::ToValue() const {
  value::Map m;
  Base.AppendTo(m);
  PutText(m, "name", Name);
  m.Put("application", ApplicationValue(Application));
  if (BasicAuth_) m.Put("basic_auth", BasicAuth_->ToValue());
  if (!Labels.empty()) {
    value::Map labels;
    for (const auto& [k, v] : Labels) labels.Put(k, v);
    m.Put("labels", value::Value(std::move(labels)));
  }
  if (!Tags.empty()) m.Put("tags", TextList(Tags));
  if (!Groups.empty()) m.Put("groups", TextList(Groups));
  PutText(m, "alias", Alias);
  PutText(m, "description", Description);
  PutText(m, "endpoint", Endpoint);
  if (Host) {
    value::Map host;
    PutText(host, "name", Host->Name);
    value::Map os;
    PutText(os, "name", Host->OS.Name);
    PutText(os, "architecture", Host->OS.Architecture);
    PutText(os, "version", Host->OS.Version);
    host.Put("os", value::Value(std::move(os)));
    if (Host->Hardware) {
      value::Map hw;
      if (!Host->Hardware->Memory.is_null()) hw.Put("memory", Host->Hardware->Memory);
      if (!Host->Hardware->Processor.is_null()) hw.Put("processor", Host->Hardware->Processor);
      if (!Host->Hardware->Disk.is_null()) hw.Put("disk", Host->Hardware->Disk);
      host.Put("hardware", value::Value(std::move(hw)));
    }
    m.Put("host", value::Value(std::move(host)));
  }
  if (AccessToken) m.Put("access_token", AccessToken->ToValue());
  value::Map network;
  if (!Network.IP.empty()) network.Put("ip", TextList(Network.IP));
  PutText(network, "major_ip", Network.MajorIP);
  m.Put("network", value::Value(std::move(network)));
  if (!Services.empty()) {
    value::List services;
    for (const ServiceInfo& s : Services) {
      value::Map e;
      PutText(e, "name", s.Name);
      PutText(e, "endpoint", s.Endpoint);
      services.Append(value::Value(std::move(e)));
    }
    m.Put("services", value::Value(std::move(services)));
  }
  PutText(m, "status", Status);
  PutText(m, "runtime_pipelines", RuntimePipelines);
  if (Cordoned) m.Put("cordoned", true);
  return m;
}

std::string Instance::DumpString() const {
  value::Value v = ToValue();
  value::Map m = v.AsMap();
  if (AccessToken) m.Put("access_token", value::Map{{"value", kMasked}});
  if (BasicAuth_) {
    value::Map auth;
    PutText(auth, "username", BasicAuth_->Username);
    auth.Put("password", kMasked);
    m.Put("basic_auth", value::Value(std::move(auth)));
  }
  Result<std::string> text = json::Write(v);
  return text ? *text : std::string();
}

Result<value::Value> Instance::GetVersion() const {
  util::Request req;
  req.Method = "GET";
  req.Url = Endpoint + "/_info";
  util::RequestContext ctx;
  ctx.deadline = runtime::Now() + std::chrono::seconds(3);
  req.Context = ctx;
  util::HTTPResult res;
  QX_RETURN_IF_ERROR(util::ExecuteRequest(req, &res));
  // Only a successful answer speaks for the peer: a 500 page that happens to carry a
  // "version" object is an error page, not the node's version.
  if (res.StatusCode < 200 || res.StatusCode > 299) return errors::New("unknow agent version");
  Result<value::Value> doc = json::Read(res.Body);
  if (!doc) return doc.error();
  const value::Value* version = doc->Find("version");
  if (!version || !version->is_map()) return errors::New("unknow agent version");
  return *version;
}

Instance GetInstanceInfo(const env::Env& env, const HostSources& sources) {
  std::shared_ptr<const config::SystemConfig> sys = env.GetSystemConfig();
  Instance in;
  in.Base.ID = sys->node.id;
  in.Name = sys->node.name;
  in.Application = env.GetApplicationInfo();
  // Copies: the record goes out to the manager and may be changed there, the node
  // configuration must not change with it.
  in.Labels = sys->node.labels;
  in.Tags = sys->node.tags;

  std::string major_ip;
  try {
    Result<util::PublishDevice> dev =
        util::GetPublishNetworkDeviceInfo(sys->node.major_ip_pattern, sources.interfaces);
    if (dev) major_ip = dev->ip;
  } catch (const Panic&) {
    // Unreadable interfaces leave the major IP empty; the description never fails.
  }

  if (sys->api.enabled) {
    Result<std::string> ep = sys->api.GetEndpoint(sources.interfaces);
    if (ep) in.Endpoint = *ep;
  } else {
    Result<std::string> addr = sys->web.network.GetEffectiveAddr(sources.interfaces);
    if (addr) in.Endpoint = sys->web.GetSchema() + "://" + *addr;
  }

  std::vector<std::string> ips = util::GetLocalIPs(sources.interfaces);
  if (!ips.empty()) {
    log::Debugf("major ip: %s, ips: %v", major_ip, util::JoinArray(ips, ", "));
  }
  in.Network = NetworkInfo{std::move(ips), std::move(major_ip)};

  HostInfo host;
  if (Result<host::OSInfo> os = sources.os(); os) {
    host.Name = os->hostname;
    host.OS.Name = os->platform;
    host.OS.Version = os->kernel_version;
    host.OS.Architecture = os->kernel_arch;
  }
  in.Host = std::move(host);
  return in;
}

}  // namespace qx::model
