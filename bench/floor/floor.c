#include "floor.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

struct floor_result floor_results[256];
const struct floor_args* floor_cfg;

static void usage(void) {
  fprintf(stderr,
          "usage: floor URL CONNECTIONS THREADS SECONDS [RATE] (URL http://IPv4:port/path)\n");
  exit(2);
}

void floor_parse(int argc, char** argv, struct floor_args* a) {
  if ((argc != 5 && argc != 6) || strncmp(argv[1], "http://", 7) != 0) usage();
  const char* hp = argv[1] + 7;
  const char* slash = strchr(hp, '/');
  const char* colon = strchr(hp, ':');
  if (!slash || !colon || colon > slash || (size_t)(colon - hp) >= sizeof a->host) usage();
  memcpy(a->host, hp, (size_t)(colon - hp));
  a->host[colon - hp] = 0;
  a->port = atoi(colon + 1);
  int n = snprintf(a->request, sizeof a->request, "GET %s HTTP/1.1\r\nHost: %.*s\r\n\r\n", slash,
                   (int)(slash - hp), hp);
  if (n <= 0 || (size_t)n >= sizeof a->request) usage();
  a->request_len = (size_t)n;
  a->conns = atoi(argv[2]);
  a->threads = atoi(argv[3]);
  a->seconds = atof(argv[4]);
  a->rate = argc == 6 ? atof(argv[5]) : 0;
  if (a->rate < 0 || a->port <= 0 || a->conns <= 0 || a->threads <= 0 || a->threads > 256 ||
      a->conns < a->threads || a->seconds <= 0)
    usage();
}

int floor_connect(const struct floor_args* a) {
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons((uint16_t)a->port);
  if (inet_pton(AF_INET, a->host, &sa.sin_addr) != 1) usage();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (fd < 0 || connect(fd, (struct sockaddr*)&sa, sizeof sa) != 0) {
    perror("floor: connect");
    exit(1);
  }
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

double floor_now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int floor_consume(struct floor_conn* c, const char* buf, size_t n) {
  if (c->total == 0) {
    /* The head comes whole in the first read: nginx writes it in one piece. */
    const char* end = memmem(buf, n, "\r\n\r\n", 4);
    const char* cl = memmem(buf, n, "Content-Length: ", 16);
    if (!end || !cl || n < 12 || memcmp(buf + 9, "200", 3) != 0) return -1;
    c->total = (size_t)(end + 4 - buf) + (size_t)strtoul(cl + 16, NULL, 10);
  }
  c->got += n;
  if (c->got < c->total) return 0;
  c->got = 0;
  c->total = 0;
  return 1;
}

uint64_t floor_tokens(const struct floor_args* a, double start, double now) {
  return (uint64_t)((now - start) * a->rate / a->threads) + 1;
}

double floor_next_wake(const struct floor_args* a, double start, uint64_t sent) {
  const double step = 0.01;
  const double due = start + (double)sent * a->threads / a->rate;
  return ceil(due / step) * step;
}

void floor_run(const struct floor_args* a, void* (*fn)(void*)) {
  pthread_t th[256];
  floor_cfg = a;
  double start = floor_now();
  for (long i = 0; i < a->threads; ++i) pthread_create(&th[i], NULL, fn, (void*)i);
  uint64_t req = 0, errs = 0;
  for (int i = 0; i < a->threads; ++i) {
    pthread_join(th[i], NULL);
    req += floor_results[i].requests;
    errs += floor_results[i].errors;
  }
  printf("requests=%llu errors=%llu seconds=%.3f\n", (unsigned long long)req,
         (unsigned long long)errs, floor_now() - start);
}
