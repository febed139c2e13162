// Client: the HTTP/1.1 client of the system.
//
// Do sends a request to the host named by its URI and reads the answer; the Client keeps one
// HostClient per scheme and host, made on first use with a copy of the Client's settings (a
// later change of a setting reaches only HostClients made afterwards). Redirects are never
// followed. Do may be called from many tasks at once.
//
// One cleaner task per scheme map runs while the map holds HostClients: every
// MaxIdleConnDuration (clamped to 1..10 s) it drops the HostClients that have no connections
// and no calls in flight. A Client that its owner drops is left to these tasks, which keep
// what they use alive and end once nothing is left.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/lib/http/host_client.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"

namespace qx::http {

namespace detail {
struct ClientState;
}  // namespace detail

class Client : public ClientSettings {
 public:
  // Connections per HostClient; 0 or less means 512.
  int MaxConnsPerHost = 0;
  // Called on each new HostClient before it is stored; an error fails the call.
  std::function<Error(HostClient&)> ConfigureClient;

  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Error Do(Request& req, Response& resp);
  // Sets the request's timeout (kept until its Reset; 0 or less: none) and calls Do.
  Error DoTimeout(Request& req, Response& resp, runtime::Duration timeout);

  // The HostClient a caller's last call went to, remembered for its next one: a call to the
  // same scheme and host finds it again without looking the host up, while no HostClient
  // was dropped since. One caller (task) keeps one; it may be used with any Client.
  class HostMemo {
   private:
    friend class Client;
    void Set(uint64_t generation, int which, std::string_view host, HostClient* hc) {
      generation_ = generation;
      which_ = which;
      host_.assign(host);  // in the storage of the last host
      hc_ = hc;
    }
    uint64_t generation_ = 0;  // of the client's maps then (0: none)
    int which_ = 0;
    std::string host_;
    HostClient* hc_ = nullptr;
  };
  // Do and DoTimeout as above, through the caller's memo. With `resp_reset` the caller reset
  // resp just before and set no more than its switches (SkipBody, StreamBody, DiscardBody)
  // since, and the exchange does not reset it again.
  Error Do(Request& req, Response& resp, HostMemo& memo, bool resp_reset = false);
  Error DoTimeout(Request& req, Response& resp, runtime::Duration timeout, HostMemo& memo,
                  bool resp_reset = false);

  // HostClients held for "http" and for "https" hosts (for tests and reports).
  size_t HostClientCount(bool tls) const;

  // Closes the idle connections of every HostClient now, rather than when they expire (for
  // an owner done with the Client, whose descriptors are wanted elsewhere). Connections in
  // use are left alone; later requests dial anew.
  void CloseIdleConnections();

 private:
  // Finds or makes the HostClient of host, counts a call in flight on it and starts the map
  // cleaner when it is not running.
  // ... and fills memo, when given, with it.
  Result<HostClient*> AddHostClient(std::string_view host, bool is_tls, HostMemo* memo);
  // Do, through memo when given (resp_reset as above).
  Error Send(Request& req, Response& resp, HostMemo* memo, bool resp_reset);

  std::shared_ptr<detail::ClientState> st_;
};

}  // namespace qx::http
