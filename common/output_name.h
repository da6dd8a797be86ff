// The names of the files the two operations write: the one rule that the
// plugin writes by and kavix judges success by.
#pragma once

#include <string>
#include <string_view>

namespace kavix {

inline constexpr std::string_view kTextSuffix = ".txt.lx";

// `name` without one trailing ".txt.lx" (case-sensitive), or `name` unchanged.
inline std::string StripTextSuffix(std::string_view name) {
  if (name.size() >= kTextSuffix.size() &&
      name.substr(name.size() - kTextSuffix.size()) == kTextSuffix) {
    name.remove_suffix(kTextSuffix.size());
  }
  return std::string(name);
}

// What Encrypt writes for `path`: StripTextSuffix(path) + ".kavix".
inline std::string EncryptedName(std::string_view path) { return StripTextSuffix(path) + ".kavix"; }

// What Decrypt writes for `path`: `path` + ".txt.lx".
inline std::string RestoredName(std::string_view path) {
  return std::string(path) + std::string(kTextSuffix);
}

// The output of Encrypt (`encrypt`) or Decrypt for `path`.
inline std::string OutputName(std::string_view path, bool encrypt) {
  return encrypt ? EncryptedName(path) : RestoredName(path);
}

}  // namespace kavix
