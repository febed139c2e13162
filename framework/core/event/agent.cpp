#include "framework/core/event/agent.h"

namespace qx::event {

namespace {

value::Value TextList(const std::vector<std::string>& texts) {
  value::List l;
  for (const std::string& t : texts) l.Append(value::Value(t));
  return value::Value(std::move(l));
}

}  // namespace

value::Value AgentMeta::ToValue() const {
  value::Map m;
  auto text = [&m](const char* key, const std::string& s) {
    if (!s.empty()) m.Put(key, s);
  };
  text("id", AgentID);
  text("host_id", HostID);
  text("hostname", Hostname);
  text("major_ip", MajorIP);
  if (!IP.empty()) m.Put("ips", TextList(IP));
  if (!Tags.empty()) m.Put("tags", TextList(Tags));
  if (!Labels.empty()) {
    value::Map labels;
    for (const auto& [k, v] : Labels) labels.Put(k, v);
    m.Put("labels", value::Value(std::move(labels)));
  }
  return m;
}

std::shared_ptr<const AgentMeta> GetAgentMeta() {
  // Made once, on first use (a function-local static is thread-safe to initialise).
  static const std::shared_ptr<const AgentMeta> agent = [] {
    auto a = std::make_shared<AgentMeta>();
    a->DefaultMetricQueueName = "metrics";
    a->LoggingQueueName = "logging";
    return std::shared_ptr<const AgentMeta>(std::move(a));
  }();
  return agent;
}

}  // namespace qx::event
