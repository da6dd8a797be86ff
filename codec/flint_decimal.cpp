// Our decimal conversions on FLINT's small-prime FFT, which makes them
// several times faster than GMP's on large numbers: the output by a scaled
// remainder tree on products of our own (remainder_tree.h), the input by
// a divide-and-conquer on the same products. Below the sizes where that
// pays, and where the memory they need cannot be had, they hand the number
// to GMP's. FLINT is built for x86-64-v3, so they are offered
// only where the processor has it, and where the library was built with
// FLINT.
#include "codec/decimal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "codec/flint_memory.h"
#include "codec/integer.h"
#include "codec/memory_needs.h"
#include "codec/modular_check.h"
#include "codec/remainder_tree.h"
#include "common/cpu.h"
#include "common/memory.h"

#if KAVIX_HAVE_FLINT
#include "codec/flint_limbs.h"
#include "codec/products.h"
// FLINT's headers want GMP's first.
#include <flint/flint.h>
#include <flint/mpn_extras.h>
#endif

namespace kavix {

#if KAVIX_HAVE_FLINT

namespace {

// Below this size GMP's reading is as fast or faster, and FLINT's set-up
// for a call would cost more than it saves.
constexpr std::size_t kFlintInputFromDigits = 40000;

// Numbers below this size take FLINT's blocks in whole huge pages
// (WholeHugePages) throughout: 8 % off a 1 MB Encrypt, 10 % off 4 MB.
// Larger ones, whose peak the few MB more would raise, take them only where
// they are well below it (the tree's powers, reciprocal and lower levels).
// Reading takes them at every size (Read).
constexpr std::uint64_t kWholeHugePagesBelowBytes = std::uint64_t{4} << 20;

std::atomic<std::size_t> redone{0};
thread_local bool spoil_next = false;

// The digits by our remainder tree, checked against the number modulo two
// primes; where the tree cannot settle a split, or the check fails, GMP's
// conversion writes them instead.
void Write(mpz_ptr value, char* out) {
  const std::size_t limbs = mpz_size(value);
  const std::uint64_t bytes = std::uint64_t{limbs} * sizeof(mp_limb_t);
  if (limbs < kTreeFromLimbs ||
      memory_needs::Need(bytes, memory_needs::kFlintOutputPerNumberByte) > MemoryAvailable()) {
    GmpDecimal().write(value, out);
    return;
  }
  TakeOverFlintMemory();
  std::size_t count = 0;
  {
    const WholeHugePages huge(bytes < kWholeHugePagesBelowBytes);
    count = WriteDecimalByTree(value, out);
    // FLINT keeps tables for the thread's next product; the call leaves
    // nothing behind, so they go now.
    flint_cleanup();
    ReleaseFlintBlocks();
  }
  bool written = count != 0;
  if (written) {
    if (spoil_next) {
      spoil_next = false;
      out[count / 2] = static_cast<char>(out[count / 2] == '9' ? '8' : out[count / 2] + 1);
    }
    written = ResiduesOfDigits(out, count) == ResiduesOfLimbs(mpz_limbs_read(value), limbs);
  }
  if (!written) {
    redone.fetch_add(1, std::memory_order_relaxed);
    GmpDecimal().write(value, out);
  }
}

// Decimal input is packed into limbs of 19 digits (radix 10^19, the largest
// power of ten below 2^64), least significant first, which are then replaced
// in place by the number's binary limbs: a divide-and-conquer whose joins are
// our products (products.h), the largest made one prime at a time. FLINT's
// own decimal reading keeps the digits, a quotient and a remainder, every
// power and its FFT's buffers alive at once, 13 bytes for each byte of the
// number at its peak; this keeps the packed digits (a byte for each byte of
// the number), the result (one), the largest power (0.35) and the working
// area of a top-level product made in two halves.
constexpr std::size_t kDigitsPerLimb = 19;
constexpr mp_limb_t kRadix = 10000000000000000000ULL;
// 5^19: 10^19 is 5^19 * 2^19, and a power of ten is kept as its power of
// five, shifted, which is smaller to multiply by.
constexpr mp_limb_t kFivePower = 19073486328125ULL;
// From this size of a level's power on, its transform is kept for all the
// level's joins: 5 % off a 1 MB Decrypt beside keeping it only where our
// products beat GMP's one-off ones.
constexpr std::size_t kKeptFromLimbs = 300;
// Up to this many limbs of radix 10^19 are read one by one.
constexpr std::size_t kBasecaseLimbs = 24;

std::size_t Normalized(const mp_limb_t* limbs, std::size_t size) {
  while (size > 0 && limbs[size - 1] == 0) --size;
  return size;
}

mp_limb_t DigitsValue(const char* digits, std::size_t count) {
  mp_limb_t value = 0;
  for (std::size_t i = 0; i < count; ++i)
    value = value * 10 + static_cast<mp_limb_t>(digits[i] - '0');
  return value;
}

std::size_t RadixLimbs(std::size_t digits) {
  return (digits + kDigitsPerLimb - 1) / kDigitsPerLimb;
}

// `digits` in RadixLimbs(digits.size()) limbs of radix 10^19.
FlintLimbs PackDigits(std::string_view digits) {
  FlintLimbs out = NewFlintLimbs(RadixLimbs(digits.size()));
  std::size_t end = digits.size();
  for (std::size_t limb = 0; end > 0; ++limb) {
    const std::size_t begin = end >= kDigitsPerLimb ? end - kDigitsPerLimb : 0;
    out[limb] = DigitsValue(digits.data() + begin, end - begin);
    end = begin;
  }
  return out;
}

// Turns limbs of radix 10^19 into binary limbs where they lie.
class RadixReader {
 public:
  // `limbs`: `count` radix limbs, count >= 1; `out` holds count + 4 limbs.
  RadixReader(mp_limb_t* limbs, std::size_t count, mp_limb_t* out)
      : limbs_(limbs), count_(count), out_(out) {
    // The split of each level: its low part's radix limbs, halving down to
    // the basecase, so that each level has one power of ten for all its joins.
    lows_.push_back((count + 1) / 2);
    while (lows_.back() > kBasecaseLimbs) lows_.push_back((lows_.back() + 1) / 2);
    joins_ = std::vector<std::size_t>(lows_.size());
    CountJoins(0, count);
    kept_ = std::vector<std::optional<products::Transform>>(lows_.size());
    MakePowers();
  }

  // The number's binary limbs into `out`; returns how many, normalized.
  std::size_t Read() { return Convert(0, 0, count_, true); }

 private:
  struct Power {
    Integer value;       // 10^(19 low) >> 64 offset: 5^(19 low) << (19 low % 64)
    std::size_t offset;  // whole limbs of the power's factor 2^(19 low)
  };

  void MakePowers() {
    powers_ = std::vector<Power>(lows_.size());
    const std::size_t last = lows_.size() - 1;
    // The lowest level's part is at most kBasecaseLimbs radix limbs.
    mpz_ui_pow_ui(powers_[last].value.Get(), 5,
                  static_cast<unsigned long>(kDigitsPerLimb * lows_[last]));
    for (std::size_t level = last; level-- > 0;) {
      // 5^(19 low) from the level below's 5^(19 low / 2), squared; a low part
      // of 2k - 1 radix limbs takes one 5^19 away again.
      Integer& above = powers_[level].value;
      const Integer& below = powers_[level + 1].value;
      const std::size_t size = below.Size();
      mp_limb_t* square = mpz_limbs_write(above.Get(), static_cast<mp_size_t>(2 * size));
      products::Multiply(square, below.Data(), size, below.Data(), size, work_);
      std::size_t used = Normalized(square, 2 * size);
      if (lows_[level] != 2 * lows_[level + 1]) {
        mpn_divrem_1(square, 0, square, static_cast<mp_size_t>(used), kFivePower);
        used = Normalized(square, used);
      }
      mpz_limbs_finish(above.Get(), static_cast<mp_size_t>(used));
      Shift(level + 1);
    }
    Shift(0);
  }

  // The power of five of `level` times the part of its power of two that is
  // less than a limb.
  void Shift(std::size_t level) {
    const std::size_t bits = kDigitsPerLimb * lows_[level];
    Power& power = powers_[level];
    power.offset = bits / 64;
    mpz_mul_2exp(power.value.Get(), power.value.Get(), bits % 64);
  }

  // The joins that Convert makes at each level, from the sizes alone.
  void CountJoins(std::size_t level, std::size_t count) {
    if (level == lows_.size() || count <= kBasecaseLimbs) return;
    const std::size_t low = lows_[level];
    if (count <= low) {
      CountJoins(level + 1, count);
      return;
    }
    ++joins_[level];
    CountJoins(level + 1, low);
    CountJoins(level + 1, count - low);
  }

  // The transform of the level's power, made for its first join where more
  // follow and it can be kept, so that each join transforms only its high
  // part; null where the join is a product made once.
  const products::Transform* KeptPower(std::size_t level) {
    std::optional<products::Transform>& kept = kept_[level];
    if (!kept && joins_[level] >= 2) {
      const Integer& power = powers_[level].value;
      // A high part has at most as many binary limbs as the level's low
      // part has radix limbs.
      const std::size_t high = lows_[level];
      const std::size_t size = power.Size();
      if (std::min(high, size) >= kKeptFromLimbs) {
        const products::Plan plan = products::PlanWindow(high, size, 0, high + size);
        if (plan.primes != 0 && products::Keepable(plan)) kept.emplace(plan, power.Data(), size);
      }
    }
    return kept ? &*kept : nullptr;
  }

  // out[0, power + high_used) = the level's power times `high`.
  void TimesPower(std::size_t level, const mp_limb_t* high, std::size_t high_used, mp_limb_t* out) {
    const Integer& power = powers_[level].value;
    const products::Transform* kept = KeptPower(level);
    if (kept != nullptr) {
      products::Window(out, 0, power.Size() + high_used, high, high_used, *kept, work_);
    } else {
      products::Multiply(out, power.Data(), power.Size(), high, high_used, work_);
    }
  }

  // Radix limbs [at, at + count) at `level` to binary; returns the count of
  // binary limbs, which are then in the same place, or in out_ for the top.
  std::size_t Convert(std::size_t level, std::size_t at, std::size_t count, bool top) {
    if (level == lows_.size() || count <= kBasecaseLimbs) {
      const std::size_t used = Basecase(limbs_ + at, count);
      if (top) std::copy_n(limbs_ + at, used, out_);
      return used;
    }
    const std::size_t low = lows_[level];
    if (count <= low) return Convert(level + 1, at, count, top);
    const std::size_t low_used = Convert(level + 1, at, low, false);
    const std::size_t high_used = Convert(level + 1, at + low, count - low, false);
    if (top) {
      // Only the top's power is still needed.
      for (std::size_t below = level + 1; below < powers_.size(); ++below) {
        powers_[below].value.Free();
      }
    }
    const std::size_t used = Join(level, at, low, low_used, high_used, top);
    if (--joins_[level] == 0) kept_[level].reset();
    if (!top) std::copy_n(out_, used, limbs_ + at);
    return used;
  }

  // Horner's rule, one radix limb at a time, from the most significant.
  static std::size_t Basecase(mp_limb_t* limbs, std::size_t count) {
    std::array<mp_limb_t, kBasecaseLimbs + 1> value{};
    std::size_t used = 0;
    for (std::size_t i = count; i-- > 0;) {
      if (used > 0) {
        const mp_limb_t carry =
            mpn_mul_1(value.data(), value.data(), static_cast<mp_size_t>(used), kRadix);
        if (carry != 0) value[used++] = carry;
        const mp_limb_t more =
            mpn_add_1(value.data(), value.data(), static_cast<mp_size_t>(used), limbs[i]);
        if (more != 0) value[used++] = more;
      } else if (limbs[i] != 0) {
        value[used++] = limbs[i];
      }
    }
    std::copy_n(value.data(), used, limbs);
    return used;
  }

  // out_ = low + high * 10^(19 low_limbs), where low's binary limbs stand at
  // `at` and high's at `at + low_limbs`. At the top, the product is made in
  // two halves of `high`, the second into the room that the low part and the
  // first half leave, so that FLINT's buffers are sized for the smaller.
  std::size_t Join(std::size_t level, std::size_t at, std::size_t low_limbs, std::size_t low_used,
                   std::size_t high_used, bool top) {
    mp_limb_t* low = limbs_ + at;
    if (high_used == 0) {
      std::copy_n(low, low_used, out_);
      return low_used;
    }
    const mp_limb_t* high = low + low_limbs;
    const Power& power = powers_[level];
    const std::size_t offset = power.offset;
    const std::size_t power_used = power.value.Size();
    std::size_t first = top ? (high_used + 1) / 2 : high_used;
    if (power_used + (high_used - first) > low_limbs + first) first = high_used;
    const std::size_t second = high_used - first;
    const std::size_t size = std::max(low_used, offset + power_used + high_used) + 1;

    TimesPower(level, high, first, out_ + offset);
    const std::size_t product_end = offset + power_used + first;
    std::fill(out_ + product_end, out_ + size, mp_limb_t{0});
    const std::size_t below = std::min(low_used, offset);
    std::copy_n(low, below, out_);
    std::fill(out_ + below, out_ + offset, mp_limb_t{0});
    if (low_used > offset) {
      mpn_add(out_ + offset, out_ + offset, static_cast<mp_size_t>(size - offset), low + offset,
              static_cast<mp_size_t>(low_used - offset));
    }
    if (second > 0) {
      TimesPower(level, high + first, second, low);
      mpn_add(out_ + offset + first, out_ + offset + first,
              static_cast<mp_size_t>(size - offset - first), low,
              static_cast<mp_size_t>(power_used + second));
    }
    return Normalized(out_, size);
  }

  mp_limb_t* limbs_;
  std::size_t count_;
  mp_limb_t* out_;
  std::vector<std::size_t> lows_;
  std::vector<Power> powers_;
  std::vector<std::size_t> joins_;  // the joins still to make at each level
  std::vector<std::optional<products::Transform>> kept_;
  products::Workspace work_;
};

// `value` = the number of `count` radix limbs in `packed`, which it takes over.
void ReadPacked(mpz_ptr value, FlintLimbs packed, std::size_t count) {
  mp_limb_t* out = mpz_limbs_write(value, static_cast<mp_size_t>(count + 4));
  const std::size_t used = RadixReader(packed.get(), count, out).Read();
  packed.reset();
  mpz_limbs_finish(value, static_cast<mp_size_t>(used));
  // FLINT keeps its FFT's buffers for the thread's next product; the call
  // leaves nothing behind, so they go now.
  flint_cleanup();
  ReleaseFlintBlocks();
}

void Read(mpz_ptr value, std::string&& digits) {
  if (digits.size() < kFlintInputFromDigits ||
      memory_needs::Need(digits.size(), memory_needs::kFlintInputPerDigit) > MemoryAvailable()) {
    GmpDecimal().read(value, std::move(digits));
    return;
  }
  TakeOverFlintMemory();
  const Residues expected = ResiduesOfDigits(digits.data(), digits.size());
  const std::size_t count = RadixLimbs(digits.size());
  FlintLimbs packed = PackDigits(digits);
  std::string().swap(digits);
  if (spoil_next) {
    spoil_next = false;
    packed[count / 2] ^= 1;
  }
  {
    // In whole huge pages at every size: 3 % off a 10 MB Decrypt, for 3 MB
    // more at its peak (6.5 bytes a byte), which is well below Encrypt's.
    const WholeHugePages huge(true);
    ReadPacked(value, std::move(packed), count);
  }
  if (!(ResiduesOfLimbs(mpz_limbs_read(value), mpz_size(value)) == expected)) {
    redone.fetch_add(1, std::memory_order_relaxed);
    throw DigitsFailedTheirCheck();
  }
}

constexpr DecimalConversions kFlint = {"flint", Write, Read};

}  // namespace

const DecimalConversions* FlintDecimal() { return ProcessorHasX86V3() ? &kFlint : nullptr; }

std::size_t DecimalRedone() { return redone.load(std::memory_order_relaxed); }

void SpoilNextDecimal() { spoil_next = true; }

#else

const DecimalConversions* FlintDecimal() { return nullptr; }
std::size_t FlintBlocksMapped() { return 0; }
std::size_t DecimalRedone() { return 0; }
void SpoilNextDecimal() {}

#endif

}  // namespace kavix
