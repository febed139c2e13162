#include "framework/lib/http/client/host_state.h"
#include "framework/lib/http/client_errors.h"
#include "framework/lib/http/errors.h"
#include "framework/lib/http/message_io.h"
#include "framework/lib/http/stream.h"
#include "platform/bufio/reader.h"
#include "platform/bufio/writer.h"
#include "platform/io/io.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/runtime.h"

namespace qx::http::detail {
namespace {

const runtime::Time kLibraryStart = runtime::Now();

uint32_t SecondsSinceStart(runtime::Time now) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now - kLibraryStart).count());
}

bool IsIdempotent(Request& req) {
  return req.Header.IsGet() || req.Header.IsHead() || req.Header.IsPut();
}

}  // namespace

Error HostState::Do(Request& req, Response& resp, int max_attempts, bool resp_reset) {
  const bool body_stream = req.IsBodyStream();
  // The request's timeout is the time limit of the whole exchange: one deadline, set here,
  // bounds every attempt (and the wait for a connection).
  const runtime::Duration timeout = req.Timeout();
  const runtime::Time deadline =
      timeout > runtime::Duration(0) ? runtime::Now() + timeout : runtime::kNoDeadline;
  pending_requests.Add(1);
  Error err;
  int attempts = 0;
  bool redial = false;  // the next attempt takes a newly dialed connection
  bool redialed = false;
  for (;;) {
    Attempt a = DoNonNil(req, resp, deadline, redial, resp_reset);
    // A failed attempt may have read part of an answer.
    resp_reset = false;
    redial = false;
    err = a.err;
    if (!err || !a.retry || body_stream) break;
    const bool eof_on_reused = err == io::kEOF && a.reused;
    const bool retry_ok = cfg.RetryIf ? cfg.RetryIf(req) : IsIdempotent(req);
    const bool expired = deadline != runtime::kNoDeadline && runtime::Now() >= deadline;
    if (cfg.resend_on_idle_close && eof_on_reused && retry_ok && !redialed) {
      // The keep-alive close race: the server closed the idle connection as the request went
      // out, so it did not take the request; another idle connection may be as stale.
      if (expired) break;
      redial = redialed = true;
      continue;
    }
    if (!retry_ok && !eof_on_reused) break;
    if (++attempts >= max_attempts) break;
    if (expired) break;
  }
  pending_requests.Add(-1);
  if (err == io::kEOF) return kErrConnectionClosed;
  return err;
}

HostState::Attempt HostState::FailOn(ClientConn* cc, Attempt a, Error err, bool retry) {
  CloseConn(cc);
  a.retry = retry;
  a.err = std::move(err);
  return a;
}

void HostState::EndExchange(ClientConn* cc, bool close) {
  if (close) {
    CloseConn(cc);
  } else {
    ReleaseConn(cc);
  }
}

Error HostState::WriteRequest(Request& req, net::Conn& conn) {
  // A request that is only its header block goes out from the request's own bytes. Any other
  // is written through a writer that is this exchange's only while it writes: waiting for the
  // answer needs none.
  std::string_view head, body;
  Result<bool> in_memory = req.WireBytes(head, body);
  Error werr;
  if (!in_memory) {
    werr = in_memory.error();
  } else if (*in_memory && body.empty()) {
    Result<size_t> n = conn.Write(head);
    if (!n) werr = n.error();
  } else {
    std::unique_ptr<bufio::Writer> bw = writers_.Take(runtime::ProcessorIndex(), &conn);
    if (*in_memory) {
      Result<size_t> n = bw->Write(head);
      if (n) n = bw->Write(body);
      if (!n) werr = n.error();
    } else {
      werr = req.Write(*bw);
    }
    if (!werr) werr = bw->Flush();
    // Asked again: a flush that waited may have ended on another processor thread.
    writers_.Give(runtime::ProcessorIndex(), std::move(bw));
  }
  return werr;
}

HostState::Attempt HostState::DoNonNil(Request& req, Response& resp, runtime::Time deadline,
                                       bool fresh, bool resp_reset) {
  Attempt a;
  req.SetSecureErrorLogMessage(set.secure_error_log_message);
  resp.SetSecureErrorLogMessage(set.secure_error_log_message);
  const bool uri_tls = req.ParsedURI().IsHTTPS();
  if (uri_tls != set.is_tls) {
    a.err = kErrHostClientRedirectToDifferentScheme;
    return a;
  }
  // Written only when it changes (once a second), so threads do not bounce its cache line;
  // seconds need no more than the scheduling round's clock reading.
  if (const uint32_t t = SecondsSinceStart(runtime::RoundNow());
      last_use_time.load(std::memory_order_relaxed) != t) {
    last_use_time.store(t, std::memory_order_relaxed);
  }

  const bool skip_body = resp.SkipBody;
  const bool stream_body = resp.StreamBody || cfg.StreamResponseBody;
  if (!resp_reset) {
    const bool discard_body = resp.DiscardBody;
    resp.Reset();
    resp.SkipBody = skip_body;
    resp.DiscardBody = discard_body;
  }
  resp.StreamBody = stream_body;

  req.ParsedURI().SetDisablePathNormalizing(cfg.DisablePathNormalizing);
  if (req.Header.UserAgent().empty() && set.has_client_name)
    req.Header.SetUserAgent(set.client_name);

  if (set.transport) {
    a.err = set.transport(req, resp);
    a.retry = !a.err;
    return a;
  }

  // The connection's age is measured from a reading of this moment, taken only when it
  // matters.
  const runtime::Time now =
      cfg.MaxConnDuration > runtime::Duration(0) ? runtime::Now() : runtime::Time{};

  Result<ClientConn*> got = AcquireConn(deadline, req.ConnectionClose(), fresh, &a.reused);
  // Something that came on an idle connection (an answer nobody asked for, or the server's
  // end) belongs to no request of ours: the connection is out of step, and is closed unused.
  while (got && a.reused && (*got)->c->InputPending()) {
    CloseConn(*got);
    got = AcquireConn(deadline, req.ConnectionClose(), fresh, &a.reused);
  }
  if (!got) {
    a.err = got.error();
    return a;
  }
  ClientConn* cc = *got;
  net::Conn& conn = *cc->c;
  resp.ParseNetConn(conn);

  // A limit no shorter than the exchange's timeout ends no sooner than the exchange's
  // deadline, which was read from the clock before now: the clock is not read for it.
  const runtime::Duration timeout = req.Timeout();
  auto deadline_for = [&](runtime::Duration d) {
    runtime::Time t = deadline;
    if (d > runtime::Duration(0) &&
        !(deadline != runtime::kNoDeadline && timeout > runtime::Duration(0) && d >= timeout)) {
      runtime::Time td = runtime::Now() + d;
      if (t == runtime::kNoDeadline || td < t) t = td;
    }
    return t;
  };
  // Deadlines are always set, so that a reused connection never carries an old one.
  if (Error err = conn.SetWriteDeadline(deadline_for(cfg.WriteTimeout))) {
    return FailOn(cc, a, err, true);
  }

  bool reset_connection = false;
  if (cfg.MaxConnDuration > runtime::Duration(0) && now - cc->created > cfg.MaxConnDuration &&
      !req.ConnectionClose()) {
    req.SetConnectionClose();
    reset_connection = true;
  }

  Error werr = WriteRequest(req, conn);
  if (reset_connection) req.Header.ResetConnectionClose();
  bool write_reset = false;
  if (werr) {
    // A timed-out attempt is not tried again: the exchange's time is spent, or its write
    // limit was met.
    if (http::IsTimeout(werr)) return FailOn(cc, a, kErrTimeout, false);
    if (!IsConnectionReset(werr)) return FailOn(cc, a, werr, true);
    // The server may have answered before it reset the connection: read the answer.
    write_reset = true;
  }

  if (Error err = conn.SetReadDeadline(deadline_for(cfg.ReadTimeout))) {
    return FailOn(cc, a, err, true);
  }
  if (skip_body || req.Header.IsHead()) resp.SkipBody = true;
  if (cfg.DisableHeaderNamesNormalizing) resp.Header.DisableNormalizing();

  bufio::Reader* br = cc->br.get();
  Error rerr = resp.ReadLimitBody(*br, cfg.MaxResponseBodySize);
  // The caller's switch is kept: a HEAD request must not make the next exchange on this
  // response skip a body.
  resp.SkipBody = skip_body;
  if (rerr) {
    const bool timed_out = http::IsTimeout(rerr);
    return FailOn(cc, a, rerr, rerr != kErrBodyTooLarge && !timed_out);
  }
  // After a 101 the connection speaks the protocol it switched to, no longer HTTP/1.1.
  const bool must_close = reset_connection || write_reset || req.ConnectionClose() ||
                          resp.ConnectionClose() || resp.BodyEndsWithConnection() ||
                          resp.StatusCode() == 101;
  if (auto* stream = dynamic_cast<RequestStream*>(resp.BodyStream())) {
    // The body is read from the connection while the caller reads it: the connection and
    // its reader stay out of their pools until the stream is closed.
    std::shared_ptr<HostState> self = shared_from_this();
    stream->SetOnClose([self, cc, must_close](bool complete) {
      self->EndExchange(cc, !complete || must_close || cc->br->Buffered() > 0);
    });
    return a;
  }
  // Bytes beyond the response were never asked for: the connection is out of step.
  EndExchange(cc, must_close || br->Buffered() > 0);
  return a;
}

}  // namespace qx::http::detail
