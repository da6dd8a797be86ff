#include "codec/zip.h"

#include "common/buffer.h"

#include "common/simd.h"

namespace kavix {

namespace {

#if KAVIX_SSE2
constexpr std::size_t kBlock = 16;

__m128i Load(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
void Store(char* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }

// The 16 bytes in reverse order: dwords, then the words in each, then the bytes in each.
__m128i Reverse(__m128i v) {
  v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}
#endif

// Where one Interleave pass takes output position i from.
std::size_t InterleaveSource(std::size_t i, std::size_t n) {
  return i % 2 == 0 ? i / 2 : n - 1 - i / 2;
}

std::size_t ThreePassSource(std::size_t i, std::size_t n) {
  return InterleaveSource(InterleaveSource(InterleaveSource(i, n), n), n);
}

// Three passes seen at once. A pass sends each residue class of positions
// onto a run of positions with twice the stride, so after three, output
// position 8m+t takes input base[t] + m or base[t] - m: eight plain streams.
constexpr std::size_t kGroup = 8;

struct Streams {
  std::size_t base[kGroup];
  bool forward[kGroup];
  [[nodiscard]] std::size_t At(std::size_t t, std::size_t m) const {
    return forward[t] ? base[t] + m : base[t] - m;
  }
};

// Needs n >= 16, so that the second element of every stream exists.
Streams ThreePassStreams(std::size_t n) {
  Streams streams{};
  for (std::size_t t = 0; t < kGroup; ++t) {
    streams.base[t] = ThreePassSource(t, n);
    streams.forward[t] = ThreePassSource(t + kGroup, n) > streams.base[t];
  }
  return streams;
}

#if KAVIX_SSE2
// columns[t]: 16 consecutive bytes of stream t. Written as 16 rows of eight,
// row m holding element m of every stream: an 8 x 16 byte transpose.
void StoreRows(const __m128i columns[kGroup], char* out) {
  __m128i pairs_low[4];
  __m128i pairs_high[4];
  for (std::size_t k = 0; k < 4; ++k) {
    pairs_low[k] = _mm_unpacklo_epi8(columns[2 * k], columns[2 * k + 1]);
    pairs_high[k] = _mm_unpackhi_epi8(columns[2 * k], columns[2 * k + 1]);
  }
  const __m128i first_four[4] = {_mm_unpacklo_epi16(pairs_low[0], pairs_low[1]),
                                 _mm_unpackhi_epi16(pairs_low[0], pairs_low[1]),
                                 _mm_unpacklo_epi16(pairs_high[0], pairs_high[1]),
                                 _mm_unpackhi_epi16(pairs_high[0], pairs_high[1])};
  const __m128i last_four[4] = {_mm_unpacklo_epi16(pairs_low[2], pairs_low[3]),
                                _mm_unpackhi_epi16(pairs_low[2], pairs_low[3]),
                                _mm_unpacklo_epi16(pairs_high[2], pairs_high[3]),
                                _mm_unpackhi_epi16(pairs_high[2], pairs_high[3])};
  for (std::size_t q = 0; q < 4; ++q) {
    Store(out + 32 * q, _mm_unpacklo_epi32(first_four[q], last_four[q]));
    Store(out + 32 * q + 16, _mm_unpackhi_epi32(first_four[q], last_four[q]));
  }
}

// The bytes at even and at odd positions of the 32 in (a, b).
void Unzip2(__m128i a, __m128i b, __m128i& even, __m128i& odd) {
  const __m128i low_bytes = _mm_set1_epi16(0x00FF);
  even = _mm_packus_epi16(_mm_and_si128(a, low_bytes), _mm_and_si128(b, low_bytes));
  odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}

// The inverse of StoreRows: 128 bytes, 16 rows of eight, into the eight
// streams. Three rounds of taking even and odd positions apart.
void LoadRows(const char* in, __m128i columns[kGroup]) {
  __m128i rows[kGroup];
  for (std::size_t k = 0; k < kGroup; ++k) rows[k] = Load(in + kBlock * k);
  __m128i even[4];  // streams 0, 2, 4, 6 in turn
  __m128i odd[4];   // streams 1, 3, 5, 7 in turn
  for (std::size_t k = 0; k < 4; ++k) Unzip2(rows[2 * k], rows[2 * k + 1], even[k], odd[k]);
  __m128i streams_04[2];
  __m128i streams_26[2];
  __m128i streams_15[2];
  __m128i streams_37[2];
  for (std::size_t k = 0; k < 2; ++k) {
    Unzip2(even[2 * k], even[2 * k + 1], streams_04[k], streams_26[k]);
    Unzip2(odd[2 * k], odd[2 * k + 1], streams_15[k], streams_37[k]);
  }
  Unzip2(streams_04[0], streams_04[1], columns[0], columns[4]);
  Unzip2(streams_26[0], streams_26[1], columns[2], columns[6]);
  Unzip2(streams_15[0], streams_15[1], columns[1], columns[5]);
  Unzip2(streams_37[0], streams_37[1], columns[3], columns[7]);
}
#endif

// The plain kernels of the two below: pairs [from, n / 2), and the middle.
void ZipPlain(const char* in, std::size_t n, char* out, std::size_t from) {
  const std::size_t half = n / 2;
  for (std::size_t k = from; k < half; ++k) {
    out[2 * k] = in[k];
    out[2 * k + 1] = in[n - 1 - k];
  }
  if (n % 2 != 0) out[n - 1] = in[half];
}

void UnzipPlain(const char* in, std::size_t n, char* out, std::size_t from) {
  const std::size_t half = n / 2;
  for (std::size_t k = from; k < half; ++k) {
    out[k] = in[2 * k];
    out[n - 1 - k] = in[2 * k + 1];
  }
  if (n % 2 != 0) out[half] = in[n - 1];
}

}  // namespace

void ZipFrontWithBack(const char* in, std::size_t n, char* out) {
  std::size_t k = 0;
#if KAVIX_SSE2
  const std::size_t half = n / 2;
  for (; k + kBlock <= half; k += kBlock) {
    const __m128i front = Load(in + k);
    const __m128i back = Reverse(Load(in + n - k - kBlock));
    Store(out + 2 * k, _mm_unpacklo_epi8(front, back));
    Store(out + 2 * k + kBlock, _mm_unpackhi_epi8(front, back));
  }
#endif
  ZipPlain(in, n, out, k);
}

void UnzipFrontAndBack(const char* in, std::size_t n, char* out) {
  std::size_t k = 0;
#if KAVIX_SSE2
  const std::size_t half = n / 2;
  for (; k + kBlock <= half; k += kBlock) {
    __m128i even;
    __m128i odd;
    Unzip2(Load(in + 2 * k), Load(in + 2 * k + kBlock), even, odd);
    Store(out + k, even);
    Store(out + n - k - kBlock, Reverse(odd));
  }
#endif
  UnzipPlain(in, n, out, k);
}

namespace {

// The three passes in one, as a gather (out[i] = in[source of i]) or as its
// inverse, a scatter (out[source of i] = in[i]).
template <bool kGather>
void ThreePasses(const char* in, std::size_t n, char* out) {
  const auto move = [in, out](std::size_t i, std::size_t source) {
    if constexpr (kGather) {
      out[i] = in[source];
    } else {
      out[source] = in[i];
    }
  };
  if (n < 2 * kGroup) {
    for (std::size_t i = 0; i < n; ++i) move(i, ThreePassSource(i, n));
    return;
  }
  const Streams streams = ThreePassStreams(n);
  const std::size_t rows = n / kGroup;
  std::size_t m = 0;
#if KAVIX_SSE2
  for (; m + kBlock <= rows; m += kBlock) {
    __m128i columns[kGroup];
    if constexpr (!kGather) LoadRows(in + kGroup * m, columns);
    for (std::size_t t = 0; t < kGroup; ++t) {
      // Elements m .. m+15 of a backward stream lie at base-m-15 .. base-m.
      const std::size_t first =
          streams.forward[t] ? streams.base[t] + m : streams.base[t] - m - (kBlock - 1);
      if constexpr (kGather) {
        columns[t] = streams.forward[t] ? Load(in + first) : Reverse(Load(in + first));
      } else {
        Store(out + first, streams.forward[t] ? columns[t] : Reverse(columns[t]));
      }
    }
    if constexpr (kGather) StoreRows(columns, out + kGroup * m);
  }
#endif
  // The plain kernel: rows [m, rows), then what is left past the last row.
  for (; m < rows; ++m) {
    for (std::size_t t = 0; t < kGroup; ++t) move(kGroup * m + t, streams.At(t, m));
  }
  for (std::size_t i = kGroup * rows; i < n; ++i) move(i, ThreePassSource(i, n));
}

}  // namespace

void ZipThrice(const char* in, std::size_t n, char* out) { ThreePasses<true>(in, n, out); }

void UnzipThrice(const char* in, std::size_t n, char* out) { ThreePasses<false>(in, n, out); }

std::string Reorder(std::string_view text, Reordering reordering) {
  auto out = MakeBuffer<std::string>(text.size());
  reordering(text.data(), text.size(), out.data());
  return out;
}

}  // namespace kavix
