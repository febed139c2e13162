// A compute workload for the interpreter comparison: a prime sieve, a sort of pseudo-random
// numbers and a hash-mixing loop. Built for wasm32 without a C library; the export `bench`
// takes nothing and returns a checksum of all three parts.
#define SIEVE_SIZE 4000000
#define SORT_SIZE 300000
#define HASH_ROUNDS 6000000

static unsigned char sieve[SIEVE_SIZE];
static unsigned int numbers[SORT_SIZE];
static unsigned int rng_state = 2463534242u;

static unsigned int NextRandom(void) {
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 17;
  rng_state ^= rng_state << 5;
  return rng_state;
}

static unsigned int Sieve(void) {
  for (unsigned int i = 0; i < SIEVE_SIZE; ++i) sieve[i] = 1;
  sieve[0] = sieve[1] = 0;
  for (unsigned int i = 2; i * i < SIEVE_SIZE; ++i) {
    if (!sieve[i]) continue;
    for (unsigned int j = i * i; j < SIEVE_SIZE; j += i) sieve[j] = 0;
  }
  unsigned int count = 0;
  for (unsigned int i = 0; i < SIEVE_SIZE; ++i) count += sieve[i];
  return count;
}

static void SiftDown(unsigned int* a, unsigned int root, unsigned int end) {
  while (2 * root + 1 < end) {
    unsigned int child = 2 * root + 1;
    if (child + 1 < end && a[child] < a[child + 1]) ++child;
    if (a[root] >= a[child]) return;
    unsigned int t = a[root];
    a[root] = a[child];
    a[child] = t;
    root = child;
  }
}

static unsigned int Sort(void) {
  for (unsigned int i = 0; i < SORT_SIZE; ++i) numbers[i] = NextRandom();
  for (unsigned int i = SORT_SIZE / 2; i-- > 0;) SiftDown(numbers, i, SORT_SIZE);
  for (unsigned int end = SORT_SIZE - 1; end > 0; --end) {
    unsigned int t = numbers[0];
    numbers[0] = numbers[end];
    numbers[end] = t;
    SiftDown(numbers, 0, end);
  }
  unsigned int sum = 0;
  for (unsigned int i = 1; i < SORT_SIZE; ++i) {
    if (numbers[i - 1] > numbers[i]) return 0;  // not sorted: a wrong checksum
    sum = sum * 31u + numbers[i];
  }
  return sum;
}

static unsigned long long Hash(void) {
  unsigned long long h = 0xcbf29ce484222325ull;
  unsigned long long x = 0x9e3779b97f4a7c15ull;
  for (unsigned int i = 0; i < HASH_ROUNDS; ++i) {
    x += 0x9e3779b97f4a7c15ull;
    unsigned long long z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    h = (h ^ z) * 0x100000001b3ull;
    h = (h << 7) | (h >> 57);
  }
  return h;
}

__attribute__((export_name("bench"))) unsigned int bench(void) {
  rng_state = 2463534242u;
  unsigned int primes = Sieve();
  unsigned int sorted = Sort();
  unsigned long long hash = Hash();
  return primes ^ (sorted * 2654435761u) ^ (unsigned int)hash ^ (unsigned int)(hash >> 32);
}
