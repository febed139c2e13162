#include "framework/core/pipeline/record_codec.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "framework/core/errors/errors.h"
#include "framework/core/otel/envelope.h"

namespace qx::pipeline {

namespace {

struct Entry {
  std::shared_ptr<RecordCodec> codec;
  int version = 0;
};

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, Entry, std::less<>> codecs;
};

Registry& Codecs() {
  static Registry registry;
  return registry;
}

class OtelCodec final : public RecordCodec {
 public:
  Result<event::Event> Decode(std::string_view bytes) const override {
    return otel::DecodeEnvelope(bytes);
  }
  Result<std::string> Encode(const event::Event& ev) const override {
    return otel::EncodeEnvelope(ev);
  }
  std::string Name() const override { return "otel"; }
  std::string Namespace() const override { return ""; }
};

}  // namespace

Error RegisterRecordCodec(std::shared_ptr<RecordCodec> codec) {
  std::string name = codec->Name();
  Registry& r = Codecs();
  std::unique_lock<std::shared_mutex> lock(r.mu);
  if (r.codecs.contains(name)) {
    return errors::Errorf("record codec with same name already exists: %v", name);
  }
  r.codecs.emplace(std::move(name), Entry{std::move(codec), 1});
  return Error();
}

void MustRegisterRecordCodec(std::shared_ptr<RecordCodec> codec) {
  if (Error err = RegisterRecordCodec(std::move(codec))) {
    throw Panic(err);
  }
}

std::shared_ptr<RecordCodec> FindRecordCodec(std::string_view name) {
  Registry& r = Codecs();
  std::shared_lock<std::shared_mutex> lock(r.mu);
  auto it = r.codecs.find(name);
  return it == r.codecs.end() ? nullptr : it->second.codec;
}

int RecordCodecVersion(std::string_view name) {
  Registry& r = Codecs();
  std::shared_lock<std::shared_mutex> lock(r.mu);
  auto it = r.codecs.find(name);
  return it == r.codecs.end() ? 0 : it->second.version;
}

std::shared_ptr<RecordCodec> NewOtelCodec() { return std::make_shared<OtelCodec>(); }

}  // namespace qx::pipeline
