/* GMP's three operations that a 1 MB call leans on, timed alone: a product of
 * two 1 MB numbers, the conversion of a 1 MB number to decimal and back. Built
 * natively against the system's libgmp and with mingw against each candidate
 * build for plugin.dll, to run under wine beside it (bench/gmp-builds).
 *
 * Prints the best of five runs of each, in milliseconds, with GMP's own
 * allocator and then with one that keeps freed big blocks for reuse.
 *   gmp_speed [BYTES] */
#include <gmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
static double Now(void) {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return (double)count.QuadPart * 1000.0 / (double)frequency.QuadPart;
}
#else
#include <time.h>
static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1e6;
}
#endif

/* A block with its capacity in front; big freed blocks wait in `spare`. */
enum { kHeader = 16, kSpares = 32, kBig = 1 << 14 };
static void* spare[kSpares];

static size_t Capacity(void* block) { return *(size_t*)((char*)block - kHeader); }

static void* Allocate(size_t size) {
  if (size >= kBig) {
    for (int i = 0; i < kSpares; ++i) {
      if (spare[i] != NULL && Capacity(spare[i]) >= size) {
        void* block = spare[i];
        spare[i] = NULL;
        return block;
      }
    }
  }
  char* raw = malloc(size + kHeader);
  if (raw == NULL) abort();
  *(size_t*)raw = size;
  return raw + kHeader;
}

static void Free(void* block, size_t size) {
  (void)size;
  if (Capacity(block) >= kBig) {
    for (int i = 0; i < kSpares; ++i) {
      if (spare[i] == NULL) {
        spare[i] = block;
        return;
      }
    }
  }
  free((char*)block - kHeader);
}

static void* Reallocate(void* block, size_t old_size, size_t new_size) {
  if (Capacity(block) >= new_size) return block;
  void* bigger = Allocate(new_size);
  memcpy(bigger, block, old_size < new_size ? old_size : new_size);
  Free(block, old_size);
  return bigger;
}

static void Run(size_t bytes, double best[3]) {
  gmp_randstate_t random;
  gmp_randinit_default(random);
  gmp_randseed_ui(random, 1);
  mpz_t a, b, product, back;
  mpz_inits(a, b, product, back, NULL);
  mpz_urandomb(a, random, 8 * bytes);
  mpz_urandomb(b, random, 8 * bytes);
  for (int k = 0; k < 3; ++k) best[k] = 1e300;
  for (int run = 0; run < 5; ++run) {
    double start = Now();
    mpz_mul(product, a, b);
    double t[3];
    t[0] = Now() - start;
    start = Now();
    char* decimal = mpz_get_str(NULL, 10, a);
    t[1] = Now() - start;
    start = Now();
    mpz_set_str(back, decimal, 10);
    t[2] = Now() - start;
    if (mpz_cmp(a, back) != 0) abort();
    void (*release)(void*, size_t);
    mp_get_memory_functions(NULL, NULL, &release);
    release(decimal, strlen(decimal) + 1);
    for (int k = 0; k < 3; ++k) best[k] = t[k] < best[k] ? t[k] : best[k];
  }
  mpz_clears(a, b, product, back, NULL);
  gmp_randclear(random);
}

int main(int argc, char** argv) {
  const size_t bytes = argc > 1 ? strtoul(argv[1], NULL, 10) : (size_t)1 << 20;
  double plain[3], reusing[3];
  Run(bytes, plain);
  mp_set_memory_functions(Allocate, Reallocate, Free);
  Run(bytes, reusing);
  printf("%s %.1f %.1f %.1f %.1f %.1f %.1f\n", gmp_version, plain[0], plain[1], plain[2],
         reusing[0], reusing[1], reusing[2]);
  return 0;
}
