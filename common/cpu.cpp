#include "common/cpu.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

namespace kavix {

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
bool Ask() {
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const auto has = [](unsigned reg, int bit) { return ((reg >> bit) & 1U) != 0; };
  // FMA, MOVBE, POPCNT, OSXSAVE, AVX, F16C
  if (!has(c, 12) || !has(c, 22) || !has(c, 23) || !has(c, 27) || !has(c, 28) || !has(c, 29)) {
    return false;
  }
  // The system saves the SSE and AVX registers (XCR0 bits 1 and 2).
  unsigned xcr0_low = 0;
  unsigned xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 6U) != 6U) return false;
  // BMI1, AVX2, BMI2
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0 || !has(b, 3) || !has(b, 5) || !has(b, 8)) {
    return false;
  }
  // LZCNT
  return __get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && has(c, 5);
}
#else
bool Ask() { return false; }
#endif

}  // namespace

bool ProcessorHasX86V3() {
  static const bool answer = Ask();
  return answer;
}

}  // namespace kavix
