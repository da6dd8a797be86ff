// A path's parts, by the one rule the plugin and kavix both split names by:
// the folder is everything up to the last separator, the name what follows.
#pragma once

#include <string>
#include <string_view>

namespace kavix {

// Every character that ends a folder part: on Windows also "/" and the ":" of
// a drive ("C:notes" is notes in drive C's current folder).
#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "\\/:";
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr std::string_view kPathSeparators = "/";
inline constexpr char kPathSeparator = '/';
#endif

// The folder part of `path` with its final separator; empty for a bare name.
inline std::string_view FolderPart(std::string_view path) {
  const std::size_t cut = path.find_last_of(kPathSeparators);
  return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
}

// What follows the folder part.
inline std::string_view NamePart(std::string_view path) {
  return path.substr(FolderPart(path).size());
}

// The folder that holds `path`, as the system's calls open it: "." for a
// bare name.
inline std::string FolderToOpen(std::string_view path) {
  const std::string_view folder = FolderPart(path);
  return folder.empty() ? std::string(".") : std::string(folder);
}

}  // namespace kavix
