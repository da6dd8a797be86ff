// Replacing a file on POSIX systems. Everything happens relative to the
// target's folder: the temporary name beside a target whose path is close to
// the system's limit would not fit as a path of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

#include "common/descriptor.h"
#include "plugin/replacing_file.h"
#include "plugin/temporary_name.h"

namespace kavix {

namespace {

constexpr mode_t kPermissionBits = 0777;

// A folder opened only to work relative to it; Linux needs no read access
// for that.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The process's umask. Only /proc shows it without changing it: umask()
// would set it for every thread of the host at once. Where it cannot be read,
// the strictest one.
mode_t CurrentUmask() {
  constexpr mode_t kStrictest = 077;
  const UniqueFd status = AboveStandardStreams(
      RetryOnInterrupt([] { return open("/proc/self/status", O_RDONLY | O_CLOEXEC); }));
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
// link's target lends the new file nothing, not even its mode.
bool MayReplace(int folder, const std::string& name, mode_t& permissions) {
  struct stat info {};
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    permissions = NewFilePermissions();
    // Missing is fine; a name too long or a path through a file is not.
    return errno == ENOENT;
  }
  if (S_ISREG(info.st_mode)) {
    permissions = info.st_mode & kPermissionBits;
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

// `name`, created new and owner-only in `folder`, above the standard streams.
UniqueFd CreateNew(int folder, const std::string& name) {
  const int fd = RetryOnInterrupt([&] {
    return openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  });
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
    unlinkat(folder, name.c_str(), 0);
    errno = error;
  }
  return file;
}

std::pair<std::string, std::string> SplitFolder(const std::string& path) {
  const std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) return {".", path};
  return {path.substr(0, cut + 1), path.substr(cut + 1)};
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& target, FileMode /*mode*/) {
  std::string folder_path;
  std::string name;
  std::tie(folder_path, name) = SplitFolder(target);
  UniqueFd folder = AboveStandardStreams(
      RetryOnInterrupt([&] { return open(folder_path.c_str(), kFolderFlags); }));
  mode_t permissions = 0;
  if (!folder.IsOpen() || !MayReplace(folder.Get(), name, permissions)) return;
  UniqueFd file;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && !file.IsOpen(); ++attempt) {
    temporary_ = TemporaryName();
    file = CreateNew(folder.Get(), temporary_);
    if (!file.IsOpen() && errno != EEXIST) break;
  }
  if (!file.IsOpen()) {
    temporary_.clear();
    return;
  }
  target_ = std::move(name);
  folder_ = folder.Release();
  descriptor_ = file.Release();
  permissions_ = permissions;
}

ReplacingFile::~ReplacingFile() {
  if (descriptor_ >= 0) close(descriptor_);
  if (!temporary_.empty()) unlinkat(folder_, temporary_.c_str(), 0);
  if (folder_ >= 0) close(folder_);
}

// NOLINTNEXTLINE(readability-make-member-function-const): it writes the file
bool ReplacingFile::Write(std::string_view data) {
  assert(IsOpen());
  while (!data.empty()) {
    // Linux writes a little under 2 GB at most in one call.
    const std::size_t chunk = std::min(data.size(), std::size_t{1} << 30);
    const ssize_t wrote = RetryOnInterrupt([&] { return write(descriptor_, data.data(), chunk); });
    if (wrote <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

bool ReplacingFile::Commit() {
  assert(IsOpen());
  const int file = std::exchange(descriptor_, -1);
  bool complete = fchmod(file, static_cast<mode_t>(permissions_)) == 0;
  // Linux frees the descriptor even when close reports EINTR.
  complete = (close(file) == 0 || errno == EINTR) && complete;
  if (!complete || renameat(folder_, temporary_.c_str(), folder_, target_.c_str()) != 0) {
    return false;
  }
  temporary_.clear();
  return true;
}

}  // namespace kavix
