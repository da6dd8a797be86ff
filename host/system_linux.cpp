// What kavix asks of Linux: files' identities and problems in the system's
// words, the process's set-up (standard descriptors, signals, the
// allocator), and standard output's buffer.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <vector>

#include "common/descriptor.h"
#include "common/path.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "host/system.h"

namespace kavix::host {

namespace {

// File systems that keep no owner or mode of their own per file: every file
// shows the mount's owner (FAT, exFAT, NTFS, and FUSE, which serves these
// and others like them). They also compare names without case.
bool IsForeignFileSystem(const std::string& folder) {
  constexpr std::int64_t kForeign[] = {
      0x4d44,      // MSDOS_SUPER_MAGIC: vfat
      0x2011BAB0,  // EXFAT_SUPER_MAGIC
      0x5346544e,  // NTFS_SB_MAGIC
      0x7366746e,  // ntfs3
      0x65735546,  // FUSE_SUPER_MAGIC: exfat-fuse, ntfs-3g and the like
  };
  struct statfs info = {};
  if (statfs(folder.c_str(), &info) != 0) return false;
  return std::find(std::begin(kForeign), std::end(kForeign),
                   static_cast<std::int64_t>(info.f_type)) != std::end(kForeign);
}

// Whether names in `folder` are compared without case: a foreign file
// system's, or an ext4 or F2FS folder with casefolding on.
bool IgnoresCase(const std::string& folder) {
  if (IsForeignFileSystem(folder)) return true;
  const UniqueFd fd(
      RetryOnInterrupt([&] { return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  int flags = 0;
  constexpr int kCasefold = 0x40000000;  // FS_CASEFOLD_FL
  return fd.IsOpen() && ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & kCasefold) != 0;
}

FileIdentity IdentityFrom(const struct stat& info, const std::string& path) {
  // Where every file shows the mount's owner, the owner tells nothing.
  const bool own = info.st_uid == geteuid() || IsForeignFileSystem(FolderToOpen(path));
  return FileIdentity{
      static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
      static_cast<std::uint64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
      S_ISREG(info.st_mode) && own};
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat info = {};
  if (lstat(path.c_str(), &info) != 0) return std::nullopt;
  return IdentityFrom(info, path);
}

std::optional<FileIdentity> TargetIdentityOf(const std::string& path) {
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return IdentityFrom(info, path);
}

std::string SameFileKey(const std::string& path) {
  const std::string folder = FolderToOpen(path);
  struct stat info = {};
  if (stat(folder.c_str(), &info) != 0) return path;
  std::string name(NamePart(path));
  // ASCII letters only: what these file systems fold beyond them is theirs.
  if (IgnoresCase(folder)) {
    for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "/" + name;
}

std::optional<std::string> InputProblem(const std::string& path) {
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0) return std::string(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return std::string(std::strerror(EISDIR));
  if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) return std::string("not a regular file");
  if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
    return std::string(std::strerror(errno));
  }
  return std::nullopt;
}

std::optional<std::string> OutputProblem(const std::string& path) {
  struct stat info = {};
  if (lstat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return std::string(std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return std::string("not a regular file");
  }
  const std::string folder = FolderToOpen(path);
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return std::string(std::strerror(errno));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> RegularFileSize(const std::string& path) {
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool IsFile(const std::string& path) { return RegularFileSize(path).has_value(); }

namespace {
bool standard_input_closed = false;
}  // namespace

void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open gives the lowest free descriptor: this one.
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null != fd) {
      // Nothing to stand in for it: whatever kavix opened next would be
      // taken for the stream.
      std::fputs("kavix: cannot open /dev/null for a closed standard stream\n", stderr);
      std::_Exit(1);
    }
    if (fd == 0) standard_input_closed = true;
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
  // glibc raises its mmap threshold to the size of each large block freed, up
  // to 32 MB; a call's later buffers below that then come from the heap,
  // whose holes stay resident (a 10 MB file needed a third more memory). A
  // fixed threshold gives each large buffer back as soon as it is freed; at
  // 8 MB, files of a few megabytes still reuse the heap's pages, where 1 MB
  // cost their calls a sixth more time in page faults.
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  // Each thread that allocates would get an arena of its own, which reserves
  // 64 MB of address space at once. Under an address-space limit those
  // reservations left -j's calls too little and got a file refused that fits
  // alone; one arena costs the calls no measurable time.
  mallopt(M_ARENA_MAX, 1);
#endif
}

bool StandardInputWasClosed() { return standard_input_closed; }

std::vector<std::string> CommandLine(int argc, char** argv, int& unfit) {
  unfit = -1;
  return {argv, argv + argc};
}

void SilenceStandardOutput() {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, 1);
  close(null);
}

namespace {

// std::cout's buffer: whole lines in one write where they fit, and the reason
// of the first write that failed kept, which the C library's flag would lose.
// Locked, as the C library's stdout is: kavix flushes it from any thread.
class WatchedOutput final : public std::streambuf {
 public:
  WatchedOutput() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  [[nodiscard]] int Error() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 protected:
  int_type overflow(int_type c) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (Drain() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* data, std::streamsize size) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (size <= epptr() - pptr()) {
      std::memcpy(pptr(), data, static_cast<std::size_t>(size));
      pbump(static_cast<int>(size));
      return size;
    }
    // Digits by the megabyte go straight on, after what is already here.
    if (Drain() != 0 || !Put(data, static_cast<std::size_t>(size))) return 0;
    return size;
  }

  int sync() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return Drain();
  }

 private:
  bool Put(const char* data, std::size_t size) {
    const int failed = WriteAll(1, {data, size});
    if (failed != 0 && error_ == 0) error_ = failed;
    return failed == 0;
  }

  int Drain() {
    const bool put = Put(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return put ? 0 : -1;
  }

  std::mutex mutex_;
  std::array<char, std::size_t{1} << 16> buffer_{};
  int error_ = 0;
};

// Never destroyed: std::cout is flushed at exit, after static objects of ours
// are gone.
WatchedOutput& Watched() {
  static auto* const output = new WatchedOutput;
  return *output;
}

}  // namespace

void WatchStandardOutput() {
  std::cout.flush();
  std::fflush(stdout);
  std::cout.rdbuf(&Watched());
}

int StandardOutputError() {
  std::cout.flush();
  if (Watched().Error() != 0) return Watched().Error();
  // Anything written before the watch, or past std::cout.
  return std::fflush(stdout) != 0 || std::ferror(stdout) != 0 ? -1 : 0;
}

int SetStandardOutputAside(bool quiet) {
  std::cout.flush();
  const int data = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (data < 0) return -1;
  if (quiet) {
    SilenceStandardOutput();
  } else if (RetryOnInterrupt([] { return dup2(2, 1); }) < 0) {
    close(data);
    return -1;
  }
  return data;
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace kavix::host
