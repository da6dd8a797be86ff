#include "codec/decimal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace kavix {

namespace {

const DecimalConversions& Choose() {
  const char* asked = std::getenv("KAVIX_CONVERSIONS");
  const DecimalConversions* flint = FlintDecimal();
  if (flint == nullptr || (asked != nullptr && std::strcmp(asked, "gmp") == 0)) {
    return GmpDecimal();
  }
  return *flint;
}

std::atomic<const DecimalConversions*>& Chosen() {
  static std::atomic<const DecimalConversions*> chosen{&Choose()};
  return chosen;
}

thread_local const DecimalConversions* this_thread = nullptr;

}  // namespace

const DecimalConversions& Decimal() {
  return this_thread != nullptr ? *this_thread : *Chosen().load(std::memory_order_acquire);
}

GmpOnThisThread::GmpOnThisThread() : before_(this_thread) { this_thread = &GmpDecimal(); }

GmpOnThisThread::~GmpOnThisThread() { this_thread = before_; }

void UseDecimal(const DecimalConversions& conversions) {
  Chosen().store(&conversions, std::memory_order_release);
}

}  // namespace kavix
