/* The floor over epoll: per thread one epoll instance (level-triggered) over its share of
 * the connections; per answer one read, per request one write. */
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
  int ep = epoll_create1(0);
  for (int i = 0; i < n; ++i) {
    conns[i].fd = floor_connect(a);
    struct epoll_event ev = {.events = EPOLLIN, .data.ptr = &conns[i]};
    epoll_ctl(ep, EPOLL_CTL_ADD, conns[i].fd, &ev);
    if (write(conns[i].fd, a->request, a->request_len) < 0) floor_results[id].errors++;
  }
  const double end = floor_now() + a->seconds;
  struct epoll_event events[256];
  uint64_t done = 0, errs = 0;
  while (floor_now() < end) {
    int k = epoll_wait(ep, events, 256, 100);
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
        if (write(c->fd, a->request, a->request_len) < 0) errs++;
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
