#include "framework/lib/http/stackless/writer.h"

#include "framework/lib/bufferpool/pool.h"
#include "framework/lib/http/stackless/func.h"
#include "platform/format/format.h"

namespace qx::http::stackless {

const Error kErrHighLoad = NewError("cannot compress data due to high load");

namespace {

bufferpool::Pool* StagingPool() {
  static bufferpool::Pool* pool =
      bufferpool::NewTaggedPool("http_stackless", 0, 1073741824, 100000);
  return pool;
}
// Made at process start, as the package's other state.
[[maybe_unused]] bufferpool::Pool* const kStagingPool = StagingPool();

enum Op { kWrite = 0, kFlush = 1, kClose = 2, kReset = 3 };

// The staging writer: gathers the compressor's output in a pooled buffer taken by the first
// write into it.
class StagingWriter final : public io::Writer {
 public:
  ~StagingWriter() override { Release(); }
  using io::Writer::Write;
  Result<size_t> Write(std::span<const char> p) override {
    if (bb_ == nullptr) bb_ = StagingPool()->Get();
    return bb_->Write(p);
  }
  std::string_view Bytes() const { return bb_ == nullptr ? std::string_view() : bb_->Bytes(); }
  void Release() {
    if (bb_ != nullptr) StagingPool()->Put(bb_);
    bb_ = nullptr;
  }

 private:
  bufferpool::ByteBuffer* bb_ = nullptr;
};

class WorkerWriter;
void RunStep(void* ctx);

Func& StepFunc() {
  static Func* f = NewFunc(&RunStep).release();
  return *f;
}

class WorkerWriter final : public Writer {
 public:
  WorkerWriter(io::Writer* target, const WriterMaker& make) : dst_(target) { zw_ = make(&xw_); }

  using Writer::Write;
  Result<size_t> Write(std::span<const char> p) override {
    p_ = p;
    Error err = Do(kWrite);
    p_ = {};
    if (err) return err;
    return n_;
  }
  Error Flush() override { return Do(kFlush); }
  Error Close() override { return Do(kClose); }
  void Reset(io::Writer* target) override {
    xw_.Release();
    (void)Do(kReset);
    dst_ = target;
  }

  // On a worker.
  void Step() {
    switch (op_) {
      case kWrite: {
        Result<size_t> r = zw_->Write(p_);
        n_ = r ? *r : 0;
        err_ = r ? Error() : r.error();
        break;
      }
      case kFlush:
        err_ = zw_->Flush();
        break;
      case kClose:
        err_ = zw_->Close();
        break;
      case kReset:
        zw_->Reset(&xw_);
        err_ = Error();
        break;
      default:
        throw Panic(format::Sprintf("BUG: unexpected op: %d", static_cast<int>(op_)));
    }
  }

 private:
  Error Do(Op op) {
    op_ = op;
    if (!StepFunc()(this)) return kErrHighLoad;
    if (err_) return err_;
    Error werr;
    if (std::string_view out = xw_.Bytes(); !out.empty() && dst_ != nullptr) {
      Result<size_t> r = dst_->Write(out);
      if (!r) werr = r.error();
    }
    xw_.Release();
    return werr;
  }

  io::Writer* dst_;
  std::unique_ptr<Writer> zw_;
  StagingWriter xw_;
  Error err_;
  size_t n_ = 0;
  std::span<const char> p_;
  Op op_ = kWrite;
};

void RunStep(void* ctx) { static_cast<WorkerWriter*>(ctx)->Step(); }

}  // namespace

std::unique_ptr<Writer> NewWriter(io::Writer* target, const WriterMaker& make) {
  return std::make_unique<WorkerWriter>(target, make);
}

}  // namespace qx::http::stackless
