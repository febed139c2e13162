// StatsDConfig: the `statsd` section of the main configuration.
//
//   statsd:
//     enabled: true             # default false: no client, no provider
//     host: localhost
//     port: 8125
//     namespace: "app."         # put before every metric name as it is ("%HOST%": host name)
//     protocol: udp             # exactly "tcp" selects TCP; anything else is UDP
//     interval_in_seconds: 1    # flush interval; 0 or less means 1
//     buffer_size: 0            # room of each thread's event table; 0 or less means 100
#pragma once

#include <cstdint>
#include <string>

#include "framework/lib/conftree/unpack.h"

namespace qx::stats_statsd {

struct StatsDConfig {
  bool enabled = false;
  std::string host = "localhost";
  int64_t port = 8125;
  std::string namespace_ = "app.";
  std::string protocol = "udp";
  int64_t interval_in_seconds = 1;
  int64_t buffer_size = 0;

  static const conftree::FieldTable<StatsDConfig>& ConfigFields() {
    static const conftree::FieldTable<StatsDConfig> kFields{
        QX_CONF_FIELD(StatsDConfig, enabled, "enabled"),
        QX_CONF_FIELD(StatsDConfig, host, "host"),
        QX_CONF_FIELD(StatsDConfig, port, "port"),
        QX_CONF_FIELD(StatsDConfig, namespace_, "namespace"),
        QX_CONF_FIELD(StatsDConfig, protocol, "protocol"),
        QX_CONF_FIELD(StatsDConfig, interval_in_seconds, "interval_in_seconds"),
        QX_CONF_FIELD(StatsDConfig, buffer_size, "buffer_size"),
    };
    return kFields;
  }
};

}  // namespace qx::stats_statsd
