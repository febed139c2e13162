/* The floor over io_uring (liburing): per thread one ring over its share of the connections.
 * Each request is a send linked to the receive of its answer; a partial answer queues one
 * more receive. One io_uring_submit_and_wait per loop submits everything queued and reaps.
 * With a rate, connections whose answer came wait on a stack for their tokens. */
#include <liburing.h>
#include <stdio.h>
#include <stdlib.h>

#include "floor.h"

enum { kBuf = 65536, kRecvBit = 1 };

static void queue_recv(struct io_uring* ring, struct floor_conn* c, char* buf) {
  struct io_uring_sqe* sqe = io_uring_get_sqe(ring);
  io_uring_prep_recv(sqe, c->fd, buf, kBuf, 0);
  io_uring_sqe_set_data64(sqe, (uint64_t)(uintptr_t)c | kRecvBit);
}

static void queue_request(struct io_uring* ring, struct floor_conn* c, char* buf,
                          const struct floor_args* a) {
  struct io_uring_sqe* sqe = io_uring_get_sqe(ring);
  io_uring_prep_send(sqe, c->fd, a->request, a->request_len, 0);
  io_uring_sqe_set_data64(sqe, (uint64_t)(uintptr_t)c);
  sqe->flags |= IOSQE_IO_LINK;
  queue_recv(ring, c, buf);
}

static void* worker(void* arg) {
  const long id = (long)arg;
  const struct floor_args* a = floor_cfg;
  const int n = a->conns / a->threads + (id < a->conns % a->threads ? 1 : 0);
  struct floor_conn* conns = aligned_alloc(8, (size_t)n * sizeof *conns);
  /* One receive buffer per connection: its receive may be in flight while others land. */
  char* bufs = malloc((size_t)n * kBuf);
  struct io_uring ring;
  if (io_uring_queue_init((unsigned)(2 * n + 8), &ring, 0) != 0) {
    fprintf(stderr, "floor_uring: io_uring_queue_init failed\n");
    exit(1);
  }
  int* idle = malloc((size_t)n * sizeof *idle);
  int nidle = 0;
  for (int i = 0; i < n; ++i) {
    conns[i] = (struct floor_conn){.fd = floor_connect(a)};
    if (a->rate > 0) {
      idle[nidle++] = i;
    } else {
      queue_request(&ring, &conns[i], bufs + (size_t)i * kBuf, a);
    }
  }
  const double start = floor_now();
  const double end = start + a->seconds;
  uint64_t done = 0, errs = 0, sent = 0;
  for (double now = start; now < end; now = floor_now()) {
    struct __kernel_timespec wait = {.tv_sec = 0, .tv_nsec = 100000000};
    if (a->rate > 0 && nidle > 0) {
      for (const uint64_t due = floor_tokens(a, start, now); nidle > 0 && sent < due; ++sent) {
        const int i = idle[--nidle];
        queue_request(&ring, &conns[i], bufs + (size_t)i * kBuf, a);
      }
      if (nidle > 0) {
        const double left = floor_next_wake(a, start, sent) - now;
        wait.tv_nsec = left > 0 ? (long long)(left * 1e9) : 0;
      }
    }
    struct io_uring_cqe* cqe;
    io_uring_submit_and_wait_timeout(&ring, &cqe, 1, &wait, NULL);
    unsigned head, seen = 0;
    io_uring_for_each_cqe(&ring, head, cqe) {
      ++seen;
      const uint64_t ud = io_uring_cqe_get_data64(cqe);
      if (!(ud & kRecvBit)) {
        if (cqe->res < 0) errs++;
        continue;
      }
      struct floor_conn* c = (struct floor_conn*)(uintptr_t)(ud & ~(uint64_t)kRecvBit);
      char* buf = bufs + (size_t)(c - conns) * kBuf;
      if (cqe->res <= 0) {
        errs++;
        continue;
      }
      int st = floor_consume(c, buf, (size_t)cqe->res);
      if (st < 0) errs++;
      if (st == 0) {
        queue_recv(&ring, c, buf);
      } else {
        done += st > 0;
        if (a->rate > 0) {
          idle[nidle++] = (int)(c - conns);
        } else {
          queue_request(&ring, c, buf, a);
        }
      }
    }
    io_uring_cq_advance(&ring, seen);
  }
  floor_results[id].requests = done;
  floor_results[id].errors = errs;
  return NULL;
}

int main(int argc, char** argv) {
  struct floor_args a;
  floor_parse(argc, argv, &a);
  floor_run(&a, worker);
  return 0;
}
