#include "codec/remainder_tree.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "codec/flint_limbs.h"
#include "codec/flint_memory.h"
#include "codec/integer.h"
#include "codec/products.h"
#include "codec/reciprocal.h"

// FLINT's headers want GMP's first.
#include <flint/flint.h>
#include <flint/mpn_extras.h>

namespace kavix {

namespace {

constexpr double kLog2Ten = 3.321928094887362;
// Bits of each fraction beyond those of its digits: the room its error has.
constexpr unsigned kGuardBits = 192;
// Nodes of up to this many digits are written out by multiplying their
// fraction by 10^19 again and again.
constexpr std::size_t kLeafDigits = 288;
constexpr std::size_t kChunkDigits = 19;
// From this size of a level's power on, its transform is kept for the
// level's middle products: a middle product on a kept transform is as fast
// as GMP's from about 110 limbs, and twice as fast from 250; a 10 MB
// Encrypt is 4 % faster with 96 here than with 300.
constexpr std::size_t kKeptFromLimbs = 96;
constexpr mp_limb_t kChunk = 10000000000000000000ULL;
constexpr std::size_t kHugePagesFromLevel = 2;

// The limbs of the fraction of a node of `digits` digits.
std::size_t FractionLimbs(std::size_t digits) {
  return static_cast<std::size_t>(
      std::ceil((static_cast<double>(digits) * kLog2Ten + kGuardBits) / 64));
}

// log2(2^a + 2^b)
double LogSum(double a, double b) {
  const double high = std::max(a, b);
  return high + std::log2(1 + std::exp2(std::min(a, b) - high));
}

// Whether the fraction `w` (n limbs) lies farther from 1 than 2^error: its
// leading one bits are counted, and a fraction with t of them and a zero
// after is at least 2^-(t+1) below 1. Where it is not, the true value might
// lie past 1, and the digits above it one higher.
bool Settled(const mp_limb_t* w, std::size_t n, double error) {
  std::size_t ones = 0;
  std::size_t i = n;
  while (i > 0 && w[i - 1] == ~mp_limb_t{0}) {
    ones += 64;
    --i;
  }
  if (i > 0) ones += static_cast<std::size_t>(__builtin_clzll(~w[i - 1]));
  return static_cast<double>(ones) + 3 < -error;
}

// The two digits of each value below 100.
constexpr std::array<char, 200> DigitPairs() {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}
constexpr std::array<char, 200> kPairs = DigitPairs();

// `count` digits of `value` (below 10^count), leading zeros included.
void WriteDigits(char* out, mp_limb_t value, std::size_t count) {
  std::size_t at = count;
  while (at >= 2) {
    std::memcpy(out + at - 2, kPairs.data() + 2 * (value % 100), 2);
    value /= 100;
    at -= 2;
  }
  if (at == 1) out[0] = static_cast<char>('0' + value);
}

mp_limb_t TenPower(std::size_t count) {
  mp_limb_t power = 1;
  for (std::size_t i = 0; i < count; ++i) power *= 10;
  return power;
}

// A node: `digits` digits written from `at`, whose fraction is the `limbs`
// limbs from `offset` in its level's storage, below the true one by less
// than 2^error. Where `exact` holds, the true fraction times 10^digits is
// an integer (the number's last digits, or upper ones whose lower part was
// found to be 0): its fraction's remainder is then known to be 0, and one
// the bound leaves unsettled is settled by it.
struct Node {
  std::size_t digits;
  std::size_t at;
  std::size_t offset;
  std::size_t limbs;
  double error;
  bool exact;
};

// Adds one to the decimal digits [begin, end), which are not all 9s.
void Increment(const char* begin, char* end) {
  while (end != begin && *--end == '9') *end = '0';
  ++*end;
}

// The digits of a leaf: its fraction times 10^19 again and again, the
// integer part each time the next digits. False where the last fraction
// does not settle them.
bool WriteLeaf(const mp_limb_t* fraction, const Node& node, char* out, mp_limb_t* scratch) {
  std::copy_n(fraction, node.limbs, scratch);
  std::size_t left = node.digits;
  std::size_t first = left % kChunkDigits;
  if (first == 0) first = kChunkDigits;
  char* at = out + node.at;
  for (std::size_t take = first; left > 0; take = kChunkDigits) {
    const mp_limb_t value = mpn_mul_1(scratch, scratch, static_cast<mp_size_t>(node.limbs),
                                      take == kChunkDigits ? kChunk : TenPower(take));
    WriteDigits(at, value, take);
    at += take;
    left -= take;
  }
  if (Settled(scratch, node.limbs, node.error + static_cast<double>(node.digits) * kLog2Ten)) {
    return true;
  }
  // Below the true value by less than one: where that is an integer, the
  // digits are one more.
  if (!node.exact) return false;
  Increment(out + node.at, out + node.at + node.digits);
  return true;
}

// A number in FLINT's memory, which gives large blocks back to the system
// when they are freed (GMP's come from malloc, whose heap may keep them),
// with room for one limb more.
class Limbs {
 public:
  Limbs() = default;
  explicit Limbs(std::size_t room) : data_(NewFlintLimbs(room + 1)) {}
  [[nodiscard]] const mp_limb_t* Data() const { return data_.get(); }
  [[nodiscard]] mp_limb_t* Data() { return data_.get(); }
  [[nodiscard]] std::size_t Size() const { return size_; }
  void SetSize(std::size_t size) {
    while (size > 0 && data_[size - 1] == 0) --size;
    size_ = size;
  }
  void Free() {
    data_.reset();
    size_ = 0;
  }

 private:
  FlintLimbs data_;
  std::size_t size_ = 0;
};

// 10^digits for one level: 5^digits shifted by digits % 64, and the whole
// limbs of the rest of 2^digits.
struct Power {
  std::size_t digits = 0;
  std::size_t whole = 0;
  Limbs value;
};

// The conversion of one number: its powers, then its levels of nodes.
class Tree {
 public:
  Tree(mpz_srcptr number, char* out) : number_(number), out_(out) {}

  // The count of digits written; 0 where a split was left unsettled.
  std::size_t Write(TreeTimes* times) {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    const auto lap = [&start](double TreeTimes::*part, TreeTimes* into) {
      const auto now = Clock::now();
      if (into != nullptr) into->*part += std::chrono::duration<double>(now - start).count();
      start = now;
    };
    digits_ = mpz_sizeinbase(number_, 10);
    highs_.push_back((digits_ + 1) / 2);
    while (highs_.back() > kLeafDigits) highs_.push_back((highs_.back() + 1) / 2);
    MakePowers();
    lap(&TreeTimes::powers, times);
    if (!Root()) return 0;
    lap(&TreeTimes::first_step, times);
    RemakeTopPowers();
    lap(&TreeTimes::powers, times);
    std::optional<WholeHugePages> huge;
    for (std::size_t level = 0; !nodes_.empty(); ++level) {
      // From this level on the nodes take well under the first step's
      // memory (at 10 MB, 66 MB at most of 71, against 70 in level 0): their
      // blocks come in whole huge pages, 5 % off these levels.
      if (level == kHugePagesFromLevel) huge.emplace(true);
      const bool kept = level < powers_.size() && powers_[level].value.Size() >= kKeptFromLimbs;
      if (!Split(level)) return 0;
      lap(kept ? &TreeTimes::levels : &TreeTimes::small_levels, times);
    }
    // The count of digits may be one more than the number has.
    std::size_t skip = 0;
    while (skip + 1 < digits_ && out_[skip] == '0') ++skip;
    if (skip > 0) std::memmove(out_, out_ + skip, digits_ - skip);
    out_[digits_ - skip] = '\0';
    return digits_ - skip;
  }

 private:
  // The powers of every level, then 5^D for the root from the top one's.
  // The root needs 5^D alone: the top levels' powers, which take most of
  // the room (half the number's bytes), go until it is made, and are made
  // again after it by the same squarings.
  void MakePowers() {
    powers_ = std::vector<Power>(highs_.size());
    const std::size_t last = highs_.size() - 1;
    {
      Integer base;
      mpz_ui_pow_ui(base.Get(), 5, static_cast<unsigned long>(highs_[last]));
      powers_[last].value = Limbs(base.Size());
      std::copy_n(base.Data(), base.Size(), powers_[last].value.Data());
      powers_[last].value.SetSize(base.Size());
    }
    for (std::size_t level = last; level-- > 0;) SquareDown(level);
    // 5^D for the root, D being 2 h0 or 2 h0 - 1.
    Square(five_power_, powers_[0].value, 2 * highs_[0] != digits_, work_);
    work_.Release();
    remade_ = std::min<std::size_t>(2, last);
    for (std::size_t level = 0; level < remade_; ++level) powers_[level].value.Free();
    for (std::size_t level = remade_; level <= last; ++level) Shift(level);
  }

  void RemakeTopPowers() {
    if (remade_ == 0) return;
    Limbs& below = powers_[remade_].value;
    if (const auto bits = static_cast<unsigned>(highs_[remade_] % 64); bits != 0) {
      mpn_rshift(below.Data(), below.Data(), static_cast<mp_size_t>(below.Size()), bits);
      below.SetSize(below.Size());
    }
    for (std::size_t level = remade_; level-- > 0;) SquareDown(level);
    work_.Release();
    for (std::size_t level = 0; level <= remade_; ++level) Shift(level);
  }

  // The (unshifted) power of `level` from the one below it.
  void SquareDown(std::size_t level) {
    Square(powers_[level].value, powers_[level + 1].value, 2 * highs_[level + 1] != highs_[level],
           work_);
  }

  // 5^h of `level` times 2^(h % 64): with whole limbs of the rest of 2^h, 10^h.
  void Shift(std::size_t level) {
    Power& power = powers_[level];
    power.digits = highs_[level];
    power.whole = power.digits / 64;
    Limbs& value = power.value;
    if (const auto bits = static_cast<unsigned>(power.digits % 64); bits != 0) {
      const std::size_t size = value.Size();
      value.Data()[size] =
          mpn_lshift(value.Data(), value.Data(), static_cast<mp_size_t>(size), bits);
      value.SetSize(size + 1);
    }
  }

  // out = in^2, over 5 where `less` asks.
  static void Square(Limbs& out, const Limbs& in, bool less, products::Workspace& work) {
    const std::size_t size = in.Size();
    out = Limbs(2 * size);
    {
      // The powers are made well below the call's peak, which comes in the
      // first step: the products' blocks are taken in whole huge pages (the
      // powers themselves, which live on through it, are not).
      const WholeHugePages huge(true);
      products::Multiply(out.Data(), in.Data(), size, in.Data(), size, work);
    }
    out.SetSize(2 * size);
    if (less) {
      mpn_divexact_1(out.Data(), out.Data(), static_cast<mp_size_t>(out.Size()), 5);
      out.SetSize(out.Size());
    }
  }

  // The root's fraction, number / 10^D = number 2^(64 L - D) / 5^D with L
  // its limbs, by Newton's quotient: within 3 units of the truth either
  // way, and taken four lower to be below it.
  bool Root() {
    const std::size_t limbs = FractionLimbs(digits_);
    storage_ = Room(limbs, capacity_);
    const bool made = Quotient(storage_.get(), limbs, mpz_limbs_read(number_), mpz_size(number_),
                               64 * limbs - digits_, five_power_.Data(), five_power_.Size(), work_,
                               [this] { five_power_.Free(); });
    five_power_.Free();
    work_.Release();
    if (!made || mpn_sub_1(storage_.get(), storage_.get(), static_cast<mp_size_t>(limbs), 4) != 0) {
      return false;
    }
    nodes_.push_back(Node{digits_, 0, 0, limbs, 3.0 - 64.0 * static_cast<double>(limbs), true});
    return true;
  }

  // A node split at its level's power: the upper digits' node, whose
  // fraction is the top limbs of the node's, and the lower digits' node,
  // whose fraction was made; none where the lower part is 0.
  struct Halves {
    Node upper;
    const mp_limb_t* upper_fraction;
    std::optional<Node> lower;
  };

  // Splits `node` (its fraction at `fraction`) at the power of `level`: the
  // lower part's fraction into `low`, by the level's kept transform where
  // there is one, or else by a product in `scratch` (SmallWindowScratch(
  // window.an, p) limbs). Nodes get offset 0. None where the split is left
  // unsettled.
  std::optional<Halves> SplitNode(const Node& node, const mp_limb_t* fraction, std::size_t level,
                                  mp_limb_t* low, mp_limb_t* scratch,
                                  const products::Transform* transform) {
    const Power& power = powers_[level];
    const std::size_t h = power.digits;
    const std::size_t p = power.value.Size();
    const std::size_t high_limbs = FractionLimbs(h);
    // The lower digits: the fraction of node * 10^h, from its middle.
    const Window window = WindowOf(node, power);
    const std::size_t low_limbs = window.hi - window.lo;
    const std::size_t low_digits = node.digits - h;
    const mp_limb_t* a = fraction + window.start;
    if (transform != nullptr) {
      products::Window(low, window.lo, window.hi, a, window.an, *transform, work_);
    } else if (p >= kKeptFromLimbs) {
      products::Window(low, window.lo, window.hi, a, window.an, power.value.Data(), p, work_);
    } else {
      products::SmallWindow(low, window.lo, window.hi, a, window.an, power.value.Data(), p,
                            scratch);
    }
    // Two units of its last limb: the carry the window may lack, and the
    // limbs of the fraction left out below it.
    const double error = LogSum(node.error + static_cast<double>(h) * kLog2Ten,
                                1.0 - 64.0 * static_cast<double>(low_limbs));
    // The lower part might lie just below 1 or just past it, unsettled.
    // Where the node ends exactly, its true value is a fraction over
    // 10^low_digits, far farther from 1 than the error: it is 0, its digits
    // are 0s, and the upper digits end exactly.
    const bool settled = Settled(low, low_limbs, error);
    if (!settled && (!node.exact || error + static_cast<double>(low_digits) * kLog2Ten >= -1)) {
      return std::nullopt;
    }
    Halves halves{Node{h, node.at, 0, high_limbs,
                       LogSum(node.error, -64.0 * static_cast<double>(high_limbs)), !settled},
                  fraction + (node.limbs - high_limbs), std::nullopt};
    if (settled) {
      halves.lower = Node{low_digits, node.at + h, 0, low_limbs, error, node.exact};
    } else {
      std::memset(out_ + node.at + h, '0', low_digits);
    }
    return halves;
  }

  // One level, breadth first: every node past a leaf's size split at the
  // level's power, whose transform all its products share.
  bool Split(std::size_t level) {
    // Past the last level's power, every node is a leaf.
    if (level == powers_.size()) return WriteLeaves();
    const Power& power = powers_[level];
    const std::size_t h = power.digits;
    const std::size_t high_limbs = FractionLimbs(h);
    const std::size_t p = power.value.Size();
    // Below this, no transform is kept: the rest goes depth first.
    if (p < kKeptFromLimbs) return DepthFirst(level);
    // The next level's nodes and room. Children of a leaf's size are
    // written at once and take neither.
    const bool upper_leaf = h <= kLeafDigits;
    std::size_t room = 0;
    std::size_t children = 0;
    std::size_t largest = 0;
    std::size_t leaf_limbs = FractionLimbs(kLeafDigits);
    std::size_t lowest = SIZE_MAX;
    std::size_t highest = 0;
    std::size_t splits = 0;
    for (const Node& node : nodes_) {
      if (node.digits <= kLeafDigits) {
        leaf_limbs = std::max(leaf_limbs, node.limbs);
        continue;
      }
      if (node.digits <= h) {
        room += node.limbs;
        ++children;
        continue;
      }
      if (!upper_leaf) {
        room += high_limbs;
        ++children;
      }
      if (node.digits - h > kLeafDigits) {
        room += FractionLimbs(node.digits - h);
        ++children;
      }
      const Window window = WindowOf(node, power);
      largest = std::max(largest, window.an);
      lowest = std::min(lowest, window.lo);
      highest = std::max(highest, window.hi);
      ++splits;
    }
    std::vector<Node> next;
    next.reserve(children);
    std::size_t capacity = 0;
    FlintLimbs storage = Room(room, capacity);
    std::vector<mp_limb_t> leaf(leaf_limbs);
    std::vector<mp_limb_t> leaf_low(leaf_limbs);
    std::optional<products::Transform> transform;
    if (splits > 0) {
      const products::Plan plan = products::PlanWindow(largest, p, lowest, highest);
      if (plan.primes != 0 && products::Keepable(plan)) {
        transform.emplace(plan, power.value.Data(), p);
      }
    }
    std::size_t used = 0;
    for (const Node& node : nodes_) {
      const mp_limb_t* fraction = storage_.get() + node.offset;
      if (node.digits <= kLeafDigits) {
        if (!WriteLeaf(fraction, node, out_, leaf.data())) return false;
        continue;
      }
      if (node.digits <= h) {
        std::copy_n(fraction, node.limbs, storage.get() + used);
        next.push_back(Node{node.digits, node.at, used, node.limbs, node.error, node.exact});
        used += node.limbs;
        continue;
      }
      // The lower part in the room after the upper digits' (or aside, for
      // a leaf).
      const std::size_t upper_room = upper_leaf ? 0 : high_limbs;
      const bool low_leaf = node.digits - h <= kLeafDigits;
      mp_limb_t* low = low_leaf ? leaf_low.data() : storage.get() + used + upper_room;
      std::optional<Halves> halves =
          SplitNode(node, fraction, level, low, nullptr, transform ? &*transform : nullptr);
      if (!halves) return false;
      if (upper_leaf) {
        if (!WriteLeaf(halves->upper_fraction, halves->upper, out_, leaf.data())) return false;
      } else {
        std::copy_n(halves->upper_fraction, high_limbs, storage.get() + used);
        halves->upper.offset = used;
        next.push_back(halves->upper);
      }
      used += upper_room;
      if (!halves->lower) continue;
      if (low_leaf) {
        if (!WriteLeaf(low, *halves->lower, out_, leaf.data())) return false;
      } else {
        halves->lower->offset = used;
        next.push_back(*halves->lower);
        used += halves->lower->limbs;
      }
    }
    transform.reset();
    work_.Release();
    spare_ = std::move(storage_);
    spare_capacity_ = capacity_;
    storage_ = std::move(storage);
    capacity_ = capacity;
    nodes_ = std::move(next);
    return true;
  }

  // Room for a level's fractions: the level before last's, where it holds
  // them, so that its pages are not faulted in afresh (190 MB of them in a
  // 10 MB Encrypt); else a new block a little larger than asked, as the
  // levels' guard limbs grow the room level by level. Pages of a block
  // never touched take no memory.
  FlintLimbs Room(std::size_t limbs, std::size_t& capacity) {
    if (spare_ != nullptr && spare_capacity_ >= limbs) {
      capacity = spare_capacity_;
      return std::move(spare_);
    }
    spare_.reset();
    capacity = limbs + limbs / 32;
    return NewFlintLimbs(capacity);
  }

  // The levels from `level` on, one node after another, depth first: no
  // level's fractions are then held all at once, only those on the way
  // down from the node in hand.
  bool DepthFirst(std::size_t level) {
    spare_.reset();
    std::size_t largest = FractionLimbs(kLeafDigits);
    for (const Node& node : nodes_) largest = std::max(largest, node.limbs);
    // Room for a lower fraction at each level on the way down (each at
    // most half and a guard of the one above), and for one product.
    std::vector<mp_limb_t> lows(2 * largest + 8 * (powers_.size() - level + 1));
    std::vector<mp_limb_t> scratch(products::SmallWindowScratch(largest, largest));
    for (const Node& node : nodes_) {
      if (!Descend(node, storage_.get() + node.offset, level, lows.data(), scratch.data())) {
        return false;
      }
    }
    nodes_.clear();
    storage_.reset();
    return true;
  }

  bool Descend(const Node& node, const mp_limb_t* fraction, std::size_t level, mp_limb_t* lows,
               mp_limb_t* scratch) {
    while (level < powers_.size() && node.digits <= powers_[level].digits) ++level;
    if (node.digits <= kLeafDigits || level == powers_.size()) {
      return WriteLeaf(fraction, node, out_, scratch);
    }
    const std::optional<Halves> halves = SplitNode(node, fraction, level, lows, scratch, nullptr);
    if (!halves) return false;
    mp_limb_t* below = lows + (halves->lower ? halves->lower->limbs : 0);
    if (!Descend(halves->upper, halves->upper_fraction, level + 1, below, scratch)) return false;
    return !halves->lower || Descend(*halves->lower, lows, level + 1, below, scratch);
  }

  bool WriteLeaves() {
    spare_.reset();
    std::size_t largest = 0;
    for (const Node& node : nodes_) largest = std::max(largest, node.limbs);
    const FlintLimbs scratch = NewFlintLimbs(largest);
    for (const Node& node : nodes_) {
      if (!WriteLeaf(storage_.get() + node.offset, node, out_, scratch.get())) return false;
    }
    nodes_.clear();
    return true;
  }

  // Where the lower part of a split comes from: limbs [lo, hi) of the
  // product of the power and the fraction's limbs from `start`, an of them.
  struct Window {
    std::size_t start, an, lo, hi;
  };

  static Window WindowOf(const Node& node, const Power& power) {
    const std::size_t low_limbs = FractionLimbs(node.digits - power.digits);
    const std::size_t p = power.value.Size();
    // The fraction of f * 5^h * 2^(h % 64) lies below limb top; the limbs
    // of f more than p + 1 below the window reach it only by a carry.
    const std::size_t top = node.limbs - power.whole;
    const std::size_t window_lo = top - low_limbs;
    const std::size_t start = window_lo > p + 1 ? window_lo - p - 1 : 0;
    return Window{start, top - start, window_lo - start, top - start};
  }

  mpz_srcptr number_;
  char* out_;
  std::size_t digits_ = 0;
  std::vector<std::size_t> highs_;
  std::vector<Power> powers_;
  Limbs five_power_;
  std::size_t remade_ = 0;  // the top levels whose powers are made again after the root
  FlintLimbs storage_;      // the level's fractions, in `capacity_` limbs
  std::size_t capacity_ = 0;
  FlintLimbs spare_;  // the level before's, for the next level's
  std::size_t spare_capacity_ = 0;
  std::vector<Node> nodes_;
  products::Workspace work_;
};

}  // namespace

std::size_t WriteDecimalByTree(mpz_srcptr value, char* out, TreeTimes* times) {
  return Tree(value, out).Write(times);
}

namespace products {
// Thrown here, not in products.cpp, whose code is built for x86-64-v3 and
// must share no inline function with the rest.
void OutOfMemory() { throw std::bad_alloc(); }
}  // namespace products

}  // namespace kavix
