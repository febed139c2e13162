// PipelineConfigV2: the stored configuration of one pipeline.
//
//   PipelineConfigV2 cfg;
//   if (Error err = tree.Unpack(&cfg)) ...              // keys below; unnamed keys are ignored
//   Result<std::vector<config::Config>> steps = cfg.GetProcessorsConfig();
//   bool same = cfg.Equals(other);                      // raises without processors
//
// Configuration keys: name, enabled, singleton, auto_start, keep_running, retry_delay_in_ms,
// max_running_in_ms, logging.enabled, processor (a list of maps), strict_contract, labels,
// canvas_layout. The stored-object base and Transient are not read from configuration.
//
// JSON form (ToValue): the base's id, created, updated and _system (each left out when
// empty), then "name" (left out when empty), "enabled" (left out when absent), "singleton",
// "auto_start", "keep_running", "retry_delay_in_ms", "max_running_in_ms", "logging"
// ({"enabled": b}), "processor" (null without processors), "strict_contract" (left out when
// absent), "labels" (null without labels), "canvas_layout" (left out when empty), "transient".
//
// Equals compares Name, AutoStart, KeepRunning, RetryDelayInMs and Logging.Enabled, then the
// processors (ProcessorsEquals), then Enabled, which also matches when absent on either side.
// Singleton, MaxRunningInMs, StrictContract, Labels, CanvasLayout, Transient and the base
// are not compared.
//
// ProcessorsEquals raises qx::Panic when either side has no processors ("invalid pipeline
// config, src is nil:<bool>, target is nil:<bool>"), when a processor does not become a
// configuration tree, and when unpacking or comparing one fails. Otherwise it is true when
// both lists have the same length and every pair of entries has no structural difference.
//
// A record carries no lock: one task owns it while it changes it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/config/config.h"
#include "framework/core/orm/orm.h"
#include "framework/lib/conftree/unpack.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::pipeline {

using AnyMap = std::map<std::string, conftree::Any>;

struct PipelineLogging {
  bool Enabled = false;

  static const conftree::FieldTable<PipelineLogging>& ConfigFields() {
    static const conftree::FieldTable<PipelineLogging> kFields{
        QX_CONF_FIELD(PipelineLogging, Enabled, "enabled"),
    };
    return kFields;
  }
};

struct PipelineConfigV2 {
  orm::ORMObjectBase Base;
  std::string Name;
  std::optional<bool> Enabled;
  bool Singleton = false;
  bool AutoStart = false;
  bool KeepRunning = false;
  int64_t RetryDelayInMs = 0;
  int64_t MaxRunningInMs = 0;
  PipelineLogging Logging;
  std::vector<AnyMap> Processors;
  std::optional<bool> StrictContract;
  AnyMap Labels;
  AnyMap CanvasLayout;
  bool Transient = false;

  static const conftree::FieldTable<PipelineConfigV2>& ConfigFields() {
    static const conftree::FieldTable<PipelineConfigV2> kFields{
        QX_CONF_FIELD(PipelineConfigV2, Name, "name"),
        QX_CONF_FIELD(PipelineConfigV2, Enabled, "enabled"),
        QX_CONF_FIELD(PipelineConfigV2, Singleton, "singleton"),
        QX_CONF_FIELD(PipelineConfigV2, AutoStart, "auto_start"),
        QX_CONF_FIELD(PipelineConfigV2, KeepRunning, "keep_running"),
        QX_CONF_FIELD(PipelineConfigV2, RetryDelayInMs, "retry_delay_in_ms"),
        QX_CONF_FIELD(PipelineConfigV2, MaxRunningInMs, "max_running_in_ms"),
        QX_CONF_FIELD(PipelineConfigV2, Logging, "logging"),
        QX_CONF_FIELD(PipelineConfigV2, Processors, "processor"),
        QX_CONF_FIELD(PipelineConfigV2, StrictContract, "strict_contract"),
        QX_CONF_FIELD(PipelineConfigV2, Labels, "labels"),
        QX_CONF_FIELD(PipelineConfigV2, CanvasLayout, "canvas_layout"),
    };
    return kFields;
  }

  // Each processor as a configuration tree, in order; none without processors. The first
  // that fails gives "failed to parse processor config: <cause>" and no list.
  Result<std::vector<config::Config>> GetProcessorsConfig() const;
  bool Equals(const PipelineConfigV2& other) const;
  bool ProcessorsEquals(const PipelineConfigV2& other) const;

  value::Value ToValue() const;
};

// A map of plain configuration values as a dynamic value (maps sorted by key).
value::Value AnyMapToValue(const AnyMap& m);

}  // namespace qx::pipeline
