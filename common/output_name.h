// The names of the files the two operations write: the one rule that the
// plugin writes by and kavix judges success by.
#pragma once

#include <string>
#include <string_view>

namespace kavix {

// What Encrypt writes for `path`: `path` less one trailing ".txt.lx"
// (case-sensitive) + ".kavix".
inline std::string EncryptedName(std::string_view path) {
  constexpr std::string_view kText = ".txt.lx";
  if (path.size() >= kText.size() && path.substr(path.size() - kText.size()) == kText) {
    path.remove_suffix(kText.size());
  }
  return std::string(path) + ".kavix";
}

// What Decrypt writes for `path`: `path` + ".txt.lx".
inline std::string RestoredName(std::string_view path) { return std::string(path) + ".txt.lx"; }

// The output of Encrypt (`encrypt`) or Decrypt for `path`.
inline std::string OutputName(std::string_view path, bool encrypt) {
  return encrypt ? EncryptedName(path) : RestoredName(path);
}

}  // namespace kavix
