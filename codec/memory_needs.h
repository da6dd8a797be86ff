// The working memory of each operation and conversion, in bytes for each byte
// of its input: what calls are admitted by (the plugin's refusals, kavix's
// -j). Measured as the peak of the address space, which RLIMIT_AS counts,
// beside what the process used before the call, in a host that leaves the
// allocator as it is, at the sizes where each peaks; with room to spare.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kavix::memory_needs {

// Encrypt by GMP's conversion: the hex text, the scrambled text, the number
// and its decimal digits (measured 9.3 to 9.5 from 1 to 30 MB). FLINT's
// output is taken on top of it only where its own need below still fits;
// else GMP converts.
inline constexpr unsigned kEncrypt = 11;

// Our decimal output on FLINT's transforms (the remainder tree), for each
// byte of the number, at the point where it starts (the number and the room
// for its digits already there): its root's quotient, then a level's
// fractions, power and products, measured 18.7 at 1 MB and 18.4 at 2 MB,
// where transforms are kept whole and blocks take whole huge pages, 11.3 at
// 3 MB and 6.6 at 10 MB, where large products go one prime at a time; with
// kPerCall beside it.
inline constexpr unsigned kFlintOutputPerNumberByte = 15;

// Encrypt at its peak where the tree writes the digits, beyond kPerCall
// (measured 14.0 at 1 MB, 17.8 at 2 MB, 12.0 at 3 MB and 9.2 at 10 MB, in a
// plain host).
inline constexpr unsigned kEncryptWithFlint = 18;

// Decrypt, per byte of the .kavix file (the text, the number, the hex text and
// the bytes): 2.9 to 4.1 for decimal digits on either path, 2.5 for hex, up
// to 4.7 where freed buffers stay resident.
inline constexpr unsigned kDecrypt = 5;

// FLINT's reading of decimal digits, per digit, the digits and the number
// included (measured 2.8 from 1 MB on; with kPerCall beside it, which
// smaller files need).
inline constexpr unsigned kFlintInputPerDigit = 3;

// What a call takes beside its figure per byte, whatever its size: FLINT's
// tables, the blocks it keeps for reuse within the call (up to 8 MB) and
// malloc's arenas. Measured up to 8 MB beyond a call on a one-byte file, at
// 300 kB to 2 MB, where the figures per byte alone fall short.
inline constexpr std::uint64_t kPerCall = std::uint64_t{12} << 20;

// A call on `bytes` of input at `per_byte` each, no more than the largest
// number.
inline constexpr std::uint64_t Need(std::uint64_t bytes, unsigned per_byte) {
  return bytes > (UINT64_MAX - kPerCall) / per_byte ? UINT64_MAX : bytes * per_byte + kPerCall;
}

// The least a call of either kind takes, per input byte, on its leanest
// path: past what this admits, the plugin refuses an input whatever path it
// would go.
inline constexpr unsigned LeastPerInputByte(bool encrypt) { return encrypt ? kEncrypt : kDecrypt; }

// The most a call of either kind may take, per input byte, whichever path
// it goes: what a host running several calls at once must leave room for.
inline constexpr unsigned MostPerInputByte(bool encrypt) {
  return encrypt ? std::max(kEncrypt, kEncryptWithFlint) : kDecrypt;
}

}  // namespace kavix::memory_needs
