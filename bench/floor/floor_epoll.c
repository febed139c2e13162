/* The floor over epoll: per thread one epoll instance (level-triggered) over its share of
 * the connections; per answer one read, per request one write. With a rate, connections
 * whose answer came wait on a stack for their tokens. */
#include <math.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "floor.h"

static void* worker(void* arg) {
  const long id = (long)arg;
  const struct floor_args* a = floor_cfg;
  const int n = a->conns / a->threads + (id < a->conns % a->threads ? 1 : 0);
  struct floor_conn* conns = calloc((size_t)n, sizeof *conns);
  static __thread char buf[65536];
  struct floor_conn** idle = malloc((size_t)n * sizeof *idle);
  int nidle = 0;
  int ep = epoll_create1(0);
  for (int i = 0; i < n; ++i) {
    conns[i].fd = floor_connect(a);
    struct epoll_event ev = {.events = EPOLLIN, .data.ptr = &conns[i]};
    epoll_ctl(ep, EPOLL_CTL_ADD, conns[i].fd, &ev);
    if (a->rate > 0) {
      idle[nidle++] = &conns[i];
    } else if (write(conns[i].fd, a->request, a->request_len) < 0) {
      floor_results[id].errors++;
    }
  }
  const double start = floor_now();
  const double end = start + a->seconds;
  struct epoll_event events[256];
  uint64_t done = 0, errs = 0, sent = 0;
  for (double now = start; now < end; now = floor_now()) {
    int timeout = 100;
    if (a->rate > 0 && nidle > 0) {
      for (const uint64_t due = floor_tokens(a, start, now); nidle > 0 && sent < due; ++sent) {
        if (write(idle[--nidle]->fd, a->request, a->request_len) < 0) errs++;
      }
      if (nidle > 0) {
        const double left = floor_next_wake(a, start, sent) - now;
        timeout = left > 0 ? (int)ceil(left * 1e3) : 0;
      }
    }
    int k = epoll_wait(ep, events, 256, timeout);
    for (int i = 0; i < k; ++i) {
      struct floor_conn* c = events[i].data.ptr;
      ssize_t r = read(c->fd, buf, sizeof buf);
      if (r <= 0) {
        if (r == 0) { /* the server ended it: count it, stop watching it */
          errs++;
          epoll_ctl(ep, EPOLL_CTL_DEL, c->fd, NULL);
        }
        continue;
      }
      int st = floor_consume(c, buf, (size_t)r);
      if (st < 0) errs++;
      if (st != 0) {
        done += st > 0;
        if (a->rate > 0) {
          idle[nidle++] = c;
        } else if (write(c->fd, a->request, a->request_len) < 0) {
          errs++;
        }
      }
    }
  }
  floor_results[id].requests = done;
  floor_results[id].errors += errs;
  return NULL;
}

int main(int argc, char** argv) {
  struct floor_args a;
  floor_parse(argc, argv, &a);
  floor_run(&a, worker);
  return 0;
}
