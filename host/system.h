// What the kavix host asks of the system, one file for each kind of system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavix::host {

// What tells one file under a name from another that replaced it: the plugin
// always puts a new file in place by a rename, so a call that wrote its
// output leaves another identity under the name.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;  // on Windows, the file index
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified_ns == other.modified_ns;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The identity of the file under `path`, not following a link; nullopt when
// no file stands there.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// The size of the file at `path` when it is a regular file.
std::optional<std::uint64_t> RegularFileSize(const std::string& path);

bool IsFile(const std::string& path);

// Console set-up: the plugin's bytes pass through as they are written (no CR
// added on Windows); a reader of standard output that goes away costs the
// console lines, never the host (no SIGPIPE).
void PrepareConsole();

bool StandardErrorIsTerminal();

// Standard output goes to the null device from now on.
void SilenceStandardOutput();

// The path separator, and whether `path` names a folder part.
inline constexpr char kSeparator =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif
bool HasFolder(const std::string& path);

}  // namespace kavix::host
