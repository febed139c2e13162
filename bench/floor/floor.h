/* The floor probe's shared part: arguments, connecting, the request and the response
 * accounting. The probe is a measuring stick for bench/http_client_vs_wrk.sh, not a tool: a
 * minimal keep-alive GET loop, one request in flight per connection, that assumes small
 * whole answers with a Content-Length (as nginx gives for /hello and /16k.bin).
 *
 *   floor_epoll|floor_uring URL CONNECTIONS THREADS SECONDS [RATE]
 *
 * prints "requests=N errors=E seconds=S" like bench/http/client_load.cpp. With RATE (requests
 * per second in all, shared evenly by the threads) a connection sends its next request only
 * once a token is due; a thread with idle connections and no token sleeps until the 10 ms
 * grid step past the next token, as the program's throttled workers do, so that the two pay
 * the same wake-ups. */
#ifndef QX_BENCH_FLOOR_H
#define QX_BENCH_FLOOR_H

#include <stddef.h>
#include <stdint.h>

struct floor_args {
  char host[64];
  int port;
  char request[512];
  size_t request_len;
  int conns;
  int threads;
  double seconds;
  double rate; /* requests per second, 0: no limit */
};

/* One connection's progress through the answer it waits for. */
struct floor_conn {
  int fd;
  size_t got;   /* bytes of the answer read so far */
  size_t total; /* its whole size once the head was seen, else 0 */
};

/* Parses argv into a; exits with a usage line on bad input. */
void floor_parse(int argc, char** argv, struct floor_args* a);
/* A connected, non-blocking TCP socket to the target (TCP_NODELAY); exits on failure. */
int floor_connect(const struct floor_args* a);
double floor_now(void);
/* Accounts n bytes just read into buf for c. Returns 1 when the answer is complete (c is
 * reset for the next), 0 when more is to come, -1 when the head is not a 200 answer with a
 * Content-Length in the first read. */
int floor_consume(struct floor_conn* c, const char* buf, size_t n);
/* With a rate: how many requests the calling thread may have started by `now` since `start`,
 * and the time to sleep until (0: a token is due now) for its next one. */
uint64_t floor_tokens(const struct floor_args* a, double start, double now);
double floor_next_wake(const struct floor_args* a, double start, uint64_t sent);
/* Runs fn(i) on `threads` threads and prints the summed counts. */
void floor_run(const struct floor_args* a, void* (*fn)(void*));

/* Set by each thread before it ends. */
struct floor_result {
  uint64_t requests;
  uint64_t errors;
};
extern struct floor_result floor_results[256];
extern const struct floor_args* floor_cfg;

#endif
