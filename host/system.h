// What the kavix host asks of the system, one file for each kind of system.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavix::host {

// What tells one file under a name from another that replaced it: the plugin
// always puts a new file in place, so a call that wrote its output leaves
// another identity under the name.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;  // on Windows, the file index
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  // A regular file (no folder, link or device) of this process's effective
  // user: what the plugin's output is. On Windows, a file that is no folder
  // and no reparse point; its owner is not compared there.
  bool own_regular_file = false;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified_ns == other.modified_ns && own_regular_file == other.own_regular_file;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The identity of the file under `path`, not following a link; nullopt when
// no file stands there.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// The same, following a link: the identity of what `path` names, for an
// input that may change while a call reads it.
std::optional<FileIdentity> TargetIdentityOf(const std::string& path);

// Why `path` cannot be an input, in the system's words ("No such file or
// directory", "Is a directory", "Permission denied"); nullopt where it can.
std::optional<std::string> InputProblem(const std::string& path);

// Why `path` cannot be written as an output: it is a folder, or it or its
// folder may not be written; nullopt where nothing says so.
std::optional<std::string> OutputProblem(const std::string& path);

// A key that two paths of the same file share: its folder's identity and its
// name; the path itself where the folder cannot be looked at.
std::string SameFileKey(const std::string& path);

// The size of the file at `path` when it is a regular file.
std::optional<std::uint64_t> RegularFileSize(const std::string& path);

// The sizes of the regular files among `paths`, added up.
inline std::uint64_t BatchBytes(const std::vector<std::string>& paths) {
  std::uint64_t bytes = 0;
  for (const std::string& path : paths) bytes += RegularFileSize(path).value_or(0);
  return bytes;
}

bool IsFile(const std::string& path);

// Process set-up, before anything is opened: descriptors 0, 1 and 2 are
// open (on the null device where the caller closed one), so that nothing
// kavix opens later is taken for a standard stream; the plugin's bytes pass
// through as they are written (no CR added on Windows); a reader of standard
// output that goes away costs the console lines, never the host (no
// SIGPIPE); a file-size limit makes a write fail, which the plugin reports,
// instead of killing the host (no SIGXFSZ).
void PrepareProcess();

// The arguments kavix was given, as bytes the plugin can take: argv as it is
// on Linux; on Windows the wide command line, each argument in the ANSI code
// page, exactly. Where one cannot be held exactly (a name outside the code
// page, which the narrow argv would have fitted to another name, perhaps of
// another file), `unfit` is its index; else -1.
std::vector<std::string> CommandLine(int argc, char** argv, int& unfit);

// Whether standard input was closed when kavix started: then "-" has nothing
// to read (EBADF), rather than the null device's nothing.
bool StandardInputWasClosed();

// Standard output goes to the null device from now on.
void SilenceStandardOutput();

// For -c: standard output is kept aside for the data, and what is written to
// it from now on (the plugin's lines) goes to standard error, or with `quiet`
// to the null device. The descriptor the data goes to; -1 where it fails.
int SetStandardOutputAside(bool quiet);

// From now on what kavix and the plugin write to std::cout goes through a
// buffer of kavix's own that notes why a write failed (on Windows, where the
// plugin has a std::cout of its own, the C runtime's error flag is read).
void WatchStandardOutput();

// After everything is flushed: 0, the errno of the first write to standard
// output that failed, or -1 where one failed for a reason no longer known.
int StandardOutputError();

// Whether `path` names the same file from whatever folder it is used in.
bool IsAbsolute(const std::string& path);

}  // namespace kavix::host
