// Replacing a file on Linux (O_TMPFILE, renameat2, /proc). Everything happens
// relative to the target's folder: the temporary name beside a target whose
// path is close to the system's limit would not fit as a path of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/descriptor.h"
#include "common/path.h"
#include "plugin/host_wishes.h"
#include "plugin/replacing_file.h"
#include "plugin/temporary_name.h"

namespace kavix {

namespace {

constexpr mode_t kPermissionBits = 0777;

// A folder opened only to work relative to it; Linux needs no read access
// for that.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The calling thread's umask, which a thread that unshared its file-system
// context (CLONE_FS) has of its own. Only /proc shows it without changing it:
// umask() would set it for every thread that shares it. Where it cannot be
// read, the strictest one.
mode_t CurrentUmask() {
  constexpr mode_t kStrictest = 077;
  const UniqueFd status = AboveStandardStreams(RetryOnInterrupt([] {
    // thread-self since Linux 3.17; before it, the process's, as threads then
    // shared one.
    const int thread = open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
    return thread >= 0 || errno == EINTR ? thread : open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  }));
  if (!status.IsOpen()) return kStrictest;
  char text[4096];  // "Umask:" is its second line
  const ssize_t got = RetryOnInterrupt([&] { return read(status.Get(), text, sizeof text - 1); });
  if (got <= 0) return kStrictest;
  text[got] = '\0';
  const char* line = std::strstr(text, "\nUmask:");
  if (line == nullptr) return kStrictest;
  return static_cast<mode_t>(std::strtoul(line + std::strlen("\nUmask:"), nullptr, 8)) &
         kPermissionBits;
}

mode_t NewFilePermissions() { return 0666 & ~CurrentUmask(); }

bool IsWritableFile(int folder, const std::string& name, const struct stat& info) {
  return S_ISREG(info.st_mode) && faccessat(folder, name.c_str(), W_OK, 0) == 0;
}

// Whether what stands under `name` may be replaced, and the permission bits
// that its replacement is to get. Looked at without following a link: a
// link's target lends the new file nothing, not even its mode; nor does a
// file of another user's, planted where others may write.
bool MayReplace(int folder, const std::string& name, mode_t& permissions) {
  struct stat info = {};
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    permissions = NewFilePermissions();
    // Missing is fine; a name too long or a path through a file is not.
    return errno == ENOENT;
  }
  if (S_ISREG(info.st_mode)) {
    permissions = info.st_uid == geteuid() ? info.st_mode & kPermissionBits : NewFilePermissions();
    return IsWritableFile(folder, name, info);
  }
  // A folder, a FIFO or a device under the name stays.
  if (!S_ISLNK(info.st_mode)) return false;
  // The link gives way where opening it for writing would succeed: it leads
  // nowhere, or to a file that we may write.
  permissions = NewFilePermissions();
  if (fstatat(folder, name.c_str(), &info, 0) != 0) return errno == ENOENT;
  return IsWritableFile(folder, name, info);
}

// A file we just created, above the standard streams; `remove` takes its name
// away again where that fails.
template <typename Remove>
UniqueFd KeptAboveStandardStreams(int fd, Remove remove) {
  if (fd < 0) return {};
  const bool was_standard_stream = fd <= 2;
  UniqueFd file = AboveStandardStreams(fd);
  // As a standard stream it may have caught another thread's console line.
  if (file.IsOpen() && was_standard_stream &&
      (ftruncate(file.Get(), 0) != 0 || lseek(file.Get(), 0, SEEK_SET) != 0)) {
    file.Reset();
  }
  if (!file.IsOpen()) {
    const int error = errno;
    remove();
    errno = error;
  }
  return file;
}

// `name`, created new and owner-only in `folder`.
UniqueFd CreateNew(int folder, const std::string& name) {
  const int fd = RetryOnInterrupt([&] {
    return openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  });
  return KeptAboveStandardStreams(fd, [&] { unlinkat(folder, name.c_str(), 0); });
}

// The name under which the system lets one link a file by its descriptor.
std::string ProcPath(int fd) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return path;
}

// A file with no name in `folder`, owner-only: a process that dies before
// linking it leaves nothing behind. Invalid where the file system has no such
// files, or where it could not be linked later (no /proc).
UniqueFd CreateUnnamed(int folder) {
  const int fd =
      RetryOnInterrupt([&] { return openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); });
  UniqueFd file = KeptAboveStandardStreams(fd, [] {});
  struct stat info = {};
  if (file.IsOpen() &&
      fstatat(AT_FDCWD, ProcPath(file.Get()).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    file.Reset();
  }
  return file;
}

// Gives the unnamed file `fd` the name `name` in `folder`; fails with EEXIST
// where something stands there.
bool LinkUnnamed(int fd, int folder, const std::string& name) {
  if (linkat(AT_FDCWD, ProcPath(fd).c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  // Without /proc, a privileged caller may still link by descriptor.
  if (errno != EEXIST && linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  return false;
}

// The mode change fails on file systems that have no modes to change (some
// FUSE mounts) and on those that show every file as the mount's owner's
// (exFAT or FAT mounted by another user: EPERM, for a file that this call
// itself just made). There the file keeps the mode it was created with.
bool SetPermissions(int fd, mode_t permissions) {
  if (fchmod(fd, permissions) == 0) return true;
  // NOLINTNEXTLINE(misc-redundant-expression): the last two are one on Linux only
  return errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOTSUP || errno == EPERM;
}

// Puts the complete file under `temporary` in place of `target` (`path` as
// the caller named it). What stood there when the call began may have been
// swapped since for something that is no file (a FIFO or a socket that
// another program made): that stays, and the call fails; so does a call
// whose host keeps what stands there.
bool PutInPlace(int folder, const std::string& temporary, const std::string& target,
                const std::string& path) {
  int failed = kavix::PutInPlace(folder, temporary.c_str(), folder, target.c_str(), false);
  if (failed == EEXIST && HostLetsReplace(path)) {
    failed = kavix::PutInPlace(folder, temporary.c_str(), folder, target.c_str(), true);
  }
  errno = failed;
  return failed == 0;
}

}  // namespace

// Both names as the system's calls take them: relative to `folder`.
struct ReplacingFile::State {
  std::string path;  // the target as the caller named it
  std::string target;
  std::string temporary;     // while the temporary file exists
  int folder = -1;           // the target's folder, which the calls work relative to
  int descriptor = -1;       // the temporary file, while open
  unsigned permissions = 0;  // what the file gets when it is complete
  bool unnamed = false;      // the file has no name until Commit() links it
};

// Linux writes no other line ends in text mode: `mode` changes nothing here.
ReplacingFile::ReplacingFile(const std::string& target, FileMode /*mode*/)
    : state_(std::make_unique<State>()) {
  const std::string folder_path = FolderToOpen(target);
  std::string name(NamePart(target));
  UniqueFd folder = AboveStandardStreams(
      RetryOnInterrupt([&] { return open(folder_path.c_str(), kFolderFlags); }));
  mode_t permissions = 0;
  if (!folder.IsOpen() || !MayReplace(folder.Get(), name, permissions)) return;
  UniqueFd file = CreateUnnamed(folder.Get());
  state_->unnamed = file.IsOpen();
  for (int attempt = 0; attempt < kTemporaryNameAttempts && !file.IsOpen(); ++attempt) {
    state_->temporary = TemporaryName();
    file = CreateNew(folder.Get(), state_->temporary);
    if (!file.IsOpen() && errno != EEXIST) break;
  }
  if (!file.IsOpen()) {
    state_->temporary.clear();
    return;
  }
  state_->path = target;
  state_->target = std::move(name);
  state_->folder = folder.Release();
  state_->descriptor = file.Release();
  state_->permissions = permissions;
}

bool ReplacingFile::IsOpen() const { return state_->descriptor >= 0; }

ReplacingFile::~ReplacingFile() {
  if (state_->descriptor >= 0) close(state_->descriptor);
  if (!state_->temporary.empty()) unlinkat(state_->folder, state_->temporary.c_str(), 0);
  if (state_->folder >= 0) close(state_->folder);
}

// NOLINTNEXTLINE(readability-make-member-function-const): it writes the file
bool ReplacingFile::Write(std::string_view data) {
  assert(IsOpen());
  return WriteAll(state_->descriptor, data) == 0;
}

bool ReplacingFile::Commit() {
  assert(IsOpen());
  UniqueFd file(std::exchange(state_->descriptor, -1));
  if (!SetPermissions(file.Get(), static_cast<mode_t>(state_->permissions))) return false;
  if (state_->unnamed) {
    // Straight under the target name where nothing stands there, so that no
    // moment leaves a second name; else under a temporary one, renamed below.
    if (LinkUnnamed(file.Get(), state_->folder, state_->target)) {
      // A write that fails late shows at the close: then the name, which
      // nothing stood under, goes again.
      if (close(file.Release()) == 0 || errno == EINTR) return true;
      unlinkat(state_->folder, state_->target.c_str(), 0);
      return false;
    }
    bool linked = false;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && !linked; ++attempt) {
      if (errno != EEXIST) return false;
      state_->temporary = TemporaryName();
      linked = LinkUnnamed(file.Get(), state_->folder, state_->temporary);
    }
    if (!linked) {
      state_->temporary.clear();
      return false;
    }
  }
  // Linux frees the descriptor even when close reports EINTR.
  if ((close(file.Release()) != 0 && errno != EINTR) ||
      !PutInPlace(state_->folder, state_->temporary, state_->target, state_->path)) {
    return false;
  }
  state_->temporary.clear();
  return true;
}

}  // namespace kavix
