// Record codecs: turn record events into bytes and back, registered by name.
//
//   pipeline::InitPackage();                                  // registers "otel" (init.h)
//   std::shared_ptr<RecordCodec> c = pipeline::FindRecordCodec("otel");
//   Result<std::string> bytes = c->Encode(ev);
//
// Contract:
//  - RegisterRecordCodec fails with "record codec with same name already exists: <name>"
//    when a codec of that Name is registered, and then changes nothing. Each entry keeps the
//    codec and its version (1 at registration). Entries are never removed.
//  - MustRegisterRecordCodec raises qx::Panic carrying the registration error.
//  - Every operation may run on any task (a reader/writer lock).
//
// Process-wide state of this package: the codec registry (record_codec.cpp), made at first use.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "framework/core/event/event.h"
#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::pipeline {

class RecordCodec {
 public:
  virtual ~RecordCodec() = default;
  virtual Result<event::Event> Decode(std::string_view bytes) const = 0;
  virtual Result<std::string> Encode(const event::Event& ev) const = 0;
  virtual std::string Name() const = 0;
  virtual std::string Namespace() const = 0;
};

Error RegisterRecordCodec(std::shared_ptr<RecordCodec> codec);
void MustRegisterRecordCodec(std::shared_ptr<RecordCodec> codec);
// The codec registered under the name, or null.
std::shared_ptr<RecordCodec> FindRecordCodec(std::string_view name);
// The version of the codec registered under the name; 0 when there is none.
int RecordCodecVersion(std::string_view name);

// The codec "otel": the JSON envelope of framework/core/otel, in the empty namespace.
std::shared_ptr<RecordCodec> NewOtelCodec();

}  // namespace qx::pipeline
