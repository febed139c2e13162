// The description of the sending agent, and the process's one instance of it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/value/value.h"

namespace qx::event {

// JSON keys: id, host_id, hostname, major_ip, ips, tags, labels; each left out when empty.
// The two queue names are not written.
struct AgentMeta {
  std::string DefaultMetricQueueName;
  std::string LoggingQueueName;
  std::string AgentID;
  std::string HostID;
  std::string Hostname;
  std::string MajorIP;
  std::vector<std::string> IP;
  std::vector<std::string> Tags;
  std::map<std::string, std::string> Labels;
  value::Value ToValue() const;
};

// The process-wide agent description (process-wide state of this package, agent.cpp), made
// on first use with the queue names "metrics" and "logging" and nothing else; thread-safe.
std::shared_ptr<const AgentMeta> GetAgentMeta();

}  // namespace qx::event
