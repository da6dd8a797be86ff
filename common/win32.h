// windows.h without what nothing here uses, and without the min and max
// macros that would break the standard library's.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // libstdc++ for mingw defines it already
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kavix {

// The 64-bit number that Windows hands over as two 32-bit halves.
inline std::uint64_t JoinHighLow(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// `path` made whole as the system makes it, from the current folder and the
// current folders of the drives: root-relative (\x), drive-relative (D:x) and
// UNC forms alike; `path` itself where the system cannot.
inline std::string FullPath(const std::string& path) {
  std::vector<char> full(MAX_PATH);
  for (;;) {
    const DWORD size =
        GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (size == 0) return path;
    if (size < full.size()) return {full.data(), size};
    full.resize(size);
  }
}

}  // namespace kavix
