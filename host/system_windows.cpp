/*
 * Answers kavix's questions about paths, prepares its standard streams and runs a private working
 * folder, all through Windows and C runtime calls. PrivateFolder remembers the starting folder,
 * creates a folder only the current user may enter and makes it the process's current folder, so
 * later relative paths are resolved against the remembered one. Inputs are placed in it under
 * plain names, results are moved out to their targets, and the destructor goes back and deletes
 * what is left. The folder and its expected names are also kept in one locked record, from which a
 * console handler cleans up on another thread. Failures come back as errno values, with Windows
 * errors translated by ErrnoOf.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <random>
#include <vector>

#include "common/win32.h"
// After windows.h, which they need.
#include <sddl.h>
#include "host/system.h"

namespace kavix::host {

namespace {

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileA open a folder as well as a file. With
// FILE_FLAG_OPEN_REPARSE_POINT in `flags` the answer is about a link itself, without it about what
// the link leads to.
std::optional<FileIdentity> IdentityOpened(const std::string& path, DWORD flags) {
  // Opened for nothing but its attributes, sharing everything: the file index
  // tells a replacement apart where times may be tunnelled from the old file.
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return std::nullopt;
  // Windows hands out 64-bit values in halves: high 1 and low 5 make 4294967301. Widening before
  // the shift matters, as a DWORD shifted by 32 is undefined.
  const auto join = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
  };
  return FileIdentity{
      info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
      join(info.nFileSizeHigh, info.nFileSizeLow),
      static_cast<std::int64_t>(
          join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)),
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0};
}

}  // namespace

// Does not follow a symbolic link, as lstat does not: a link's last field is false, for it is a
// reparse point.
std::optional<FileIdentity> IdentityOf(const std::string& path) {
  return IdentityOpened(path, FILE_FLAG_OPEN_REPARSE_POINT);
}

// Follows links, so two links to one file give the same volume and index.
std::optional<FileIdentity> TargetIdentityOf(const std::string& path) {
  return IdentityOpened(path, 0);
}

std::string SameFileKey(const std::string& path) {
  // Names are compared without case, as the file system does.
  std::vector<char> full(MAX_PATH);
  // GetFullPathNameA returns the length without the final null when the path fits, but the size
  // needed with it when it does not. A path of 300 characters first gives 301 against a buffer of
  // 260; after the resize it gives 300, and the loop ends.
  for (;;) {
    const DWORD size =
        GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (size == 0) return path;
    if (size < full.size()) break;
    full.resize(size);
  }
  std::string key(full.data());
  CharLowerBuffA(key.data(), static_cast<DWORD>(key.size()));
  return key;
}

std::optional<std::uint64_t> RegularFileSize(const std::string& path) {
  struct _stat64 info = {};
  if (_stat64(path.c_str(), &info) != 0 || (info.st_mode & _S_IFREG) == 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<std::string> InputProblem(const std::string& path) {
  struct _stat64 info = {};
  if (_stat64(path.c_str(), &info) != 0) return std::string(std::strerror(errno));
  // _stat64 succeeds on a folder and sets no errno, so the reason is named here.
  if ((info.st_mode & _S_IFDIR) != 0) return std::string(std::strerror(EISDIR));
  if (_access(path.c_str(), 4) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

// A target that does not exist yet is no problem; only an existing folder is.
std::optional<std::string> OutputProblem(const std::string& path) {
  struct _stat64 info = {};
  if (_stat64(path.c_str(), &info) == 0 && (info.st_mode & _S_IFDIR) != 0) {
    return std::string(std::strerror(EISDIR));
  }
  return std::nullopt;
}

bool IsFile(const std::string& path) { return RegularFileSize(path).has_value(); }

void PrepareProcess() {
  // The plugin's lines are bytes with bare line feeds; text mode would add CRs.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void SilenceStandardOutput() {
  // What is still buffered must go out before descriptor 1 changes, or it would end up in NUL too.
  std::fflush(stdout);
  const int null = _open("NUL", _O_WRONLY | _O_BINARY);
  if (null < 0) return;
  _dup2(null, _fileno(stdout));
  _close(null);
}

const char kSeparator = '\\';
const char* const kSeparators = "\\/:";

// The colon counts, so D:a.txt has a folder although IsAbsolute turns it down.
bool HasFolder(const std::string& path) { return path.find_first_of("/\\:") != std::string::npos; }

bool IsAbsolute(const std::string& path) {
  const auto separator = [&](std::size_t i) {
    return i < path.size() && (path[i] == '\\' || path[i] == '/');
  };
  // C:\folder, or \\server\share
  return (path.size() >= 3 && path[1] == ':' && separator(2)) || (separator(0) && separator(1));
}

// plugin.dll writes through a std::cout of its own into the C runtime's
// stdout, which kavix.exe shares: its error flag tells, without the reason.
void WatchStandardOutput() {}

int StandardOutputError() {
  std::cout.flush();
  return std::fflush(stdout) != 0 || std::ferror(stdout) != 0 ? -1 : 0;
}

// Returns a new descriptor for the real standard output, which the caller must close, or -1.
// Afterwards descriptor 1 leads to NUL or to standard error, so stray prints cannot mix with the
// data. Both flushes come first because buffered text belongs to the old place.
int SetStandardOutputAside(bool quiet) {
  std::cout.flush();
  std::fflush(stdout);
  const int data = _dup(_fileno(stdout));
  if (data < 0) return -1;
  _setmode(data, _O_BINARY);
  if (quiet) {
    SilenceStandardOutput();
  } else if (_dup2(_fileno(stderr), _fileno(stdout)) != 0) {
    _close(data);
    return -1;
  }
  return data;
}

namespace {

// The errno that tells a user what a failed Windows call meant.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    // Callers take 0 for success, so an unlisted error must still become a nonzero value.
    default:
      return EIO;
  }
}

// Returns 0 or an errno. _write may take less than it is given and reports its count as an int, so
// pieces stay at 1 GiB: 3 GiB need at least three rounds. A write that takes nothing becomes EIO,
// or the loop would never end.
int WriteAllTo(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(size, std::size_t{1} << 30));
    const int written = _write(fd, data, chunk);
    if (written < 0) return errno;
    if (written == 0) return EIO;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

int CopyAllTo(int from, int to) {
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const int got = _read(from, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (const int error = WriteAllTo(to, buffer.data(), static_cast<std::size_t>(got))) {
      return error;
    }
  }
}

// `path` made whole, as seen from `folder`.
std::string FullPath(const std::string& folder, const std::string& path) {
  // An absolute path still goes through GetFullPathNameA, which resolves dots: ..\a.txt seen from
  // C:\work becomes C:\a.txt.
  std::string joined = IsAbsolute(path) ? path : folder + "\\" + path;
  std::vector<char> full(MAX_PATH);
  for (;;) {
    const DWORD size =
        GetFullPathNameA(joined.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (size == 0) return joined;
    if (size < full.size()) return {full.data(), size};
    full.resize(size);
  }
}

std::string CurrentFolder() {
  std::vector<char> folder(MAX_PATH);
  for (;;) {
    const DWORD size = GetCurrentDirectoryA(static_cast<DWORD>(folder.size()), folder.data());
    if (size == 0) return ".";
    if (size < folder.size()) return {folder.data(), size};
    folder.resize(size);
  }
}

// A security descriptor that lets the current user alone into a folder, and
// nothing of its parent's permissions through: LocalFree it.
PSECURITY_DESCRIPTOR OwnerOnly() {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return nullptr;
  DWORD size = 0;
  // The user's entry varies in length with its SID, so this first call fails on purpose and only
  // fills in `size`.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> user(size);
  char* sid = nullptr;
  const bool known =
      size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0 &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid) != 0;
  CloseHandle(token);
  if (!known) return nullptr;
  // P cuts off inherited permissions, and OICI passes the single full-access entry on to files and
  // folders created inside.
  const std::string rules = std::string("D:P(A;OICI;FA;;;") + sid + ")";
  LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorA(rules.c_str(), SDDL_REVISION_1,
                                                           &descriptor, nullptr) == 0) {
    return nullptr;
  }
  return descriptor;
}

// What a console's Ctrl+C, Ctrl+Break or closing must take away. The handler
// runs on a thread of its own, so the names are kept under a lock.
struct Litter {
  std::mutex mutex;
  std::string folder;
  std::vector<std::string> names;
};
Litter& TheLitter() {
  // Never destroyed, so the handler's thread can still take the lock while the process is ending.
  static auto* const litter = new Litter;
  return *litter;
}

// Goes by the recorded names alone; a file not among them keeps RemoveDirectoryA from removing the
// folder. Clearing the record makes a second call do nothing.
void TidyUp() {
  Litter& litter = TheLitter();
  const std::lock_guard<std::mutex> lock(litter.mutex);
  if (litter.folder.empty()) return;
  for (const std::string& name : litter.names) DeleteFileA((litter.folder + "\\" + name).c_str());
  RemoveDirectoryA(litter.folder.c_str());
  litter.folder.clear();
  litter.names.clear();
}

BOOL WINAPI TidyAndEnd(DWORD /*event*/) {
  // A file the plugin still holds open cannot be deleted yet; the rest goes.
  TidyUp();
  return FALSE;  // the default handler then ends kavix
}

}  // namespace

int CopyFileTo(const std::string& path, int fd) {
  const int file = _open(path.c_str(), _O_RDONLY | _O_BINARY);
  if (file < 0) return errno;
  const int error = CopyAllTo(file, fd);
  _close(file);
  return error;
}

struct PrivateFolder::State {
  std::string home;
};

// On failure error_ is set and path_ stays empty, which also tells the destructor to do nothing.
// With `beside` the folder is created in that file's own folder, so that MoveOut can rename within
// one volume; without it, in the temporary folder.
PrivateFolder::PrivateFolder(const std::string& beside) : state_(std::make_unique<State>()) {
  std::string& home = state_->home;
  home = CurrentFolder();
  std::string base;
  if (beside.empty()) {
    std::vector<char> temporary(MAX_PATH + 1);
    const DWORD size = GetTempPathA(static_cast<DWORD>(temporary.size()), temporary.data());
    base = size != 0 && size < temporary.size() ? std::string(temporary.data(), size) : home;
  } else {
    const std::size_t cut = beside.find_last_of(kSeparators);
    base = FullPath(home, cut == std::string::npos ? "." : beside.substr(0, cut + 1));
  }
  if (base.empty() || (base.back() != '\\' && base.back() != '/')) base += '\\';
  base += beside.empty() ? "kavix-" : ".kavix-";
  PSECURITY_DESCRIPTOR descriptor = OwnerOnly();
  if (descriptor == nullptr) {
    error_ = ErrnoOf(GetLastError());
    return;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  std::random_device random;
  // Starting with this value lets the loop run at all. Any other failure ends it at once, since a
  // new name would not help.
  DWORD failure = ERROR_ALREADY_EXISTS;
  // A name another user took first is passed over, as mkdtemp does.
  for (int attempt = 0; attempt < 100 && failure == ERROR_ALREADY_EXISTS; ++attempt) {
    // Two numbers of eight hex digits each and the final null make 17.
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    const std::string name = base + suffix;
    if (CreateDirectoryA(name.c_str(), &attributes) != 0) {
      path_ = FullPath(home, name);
      failure = ERROR_SUCCESS;
    } else {
      failure = GetLastError();
    }
  }
  LocalFree(descriptor);
  if (failure != ERROR_SUCCESS) {
    error_ = ErrnoOf(failure);
    return;
  }
  {
    // The record is filled before the handler is registered, so the handler finds this folder and
    // no names of an earlier one.
    Litter& litter = TheLitter();
    const std::lock_guard<std::mutex> lock(litter.mutex);
    litter.folder = path_;
    litter.names.clear();
  }
  SetConsoleCtrlHandler(TidyAndEnd, TRUE);
  if (SetCurrentDirectoryA(path_.c_str()) == 0) {
    error_ = ErrnoOf(GetLastError());
    SetConsoleCtrlHandler(TidyAndEnd, FALSE);
    TidyUp();
    path_.clear();
  }
}

PrivateFolder::~PrivateFolder() {
  if (path_.empty()) return;
  // Windows does not remove a folder that is a process's current one, so the process leaves it
  // first.
  SetCurrentDirectoryA(state_->home.c_str());
  WIN32_FIND_DATAA entry{};
  HANDLE entries = FindFirstFileA((path_ + "\\*").c_str(), &entry);
  if (entries != INVALID_HANDLE_VALUE) {
    do {
      // Subfolders are not entered; one left inside makes RemoveDirectoryA fail and the folder
      // stay.
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DeleteFileA((path_ + "\\" + entry.cFileName).c_str());
      }
    } while (FindNextFileA(entries, &entry) != 0);
    FindClose(entries);
  }
  RemoveDirectoryA(path_.c_str());
  SetConsoleCtrlHandler(TidyAndEnd, FALSE);
  Litter& litter = TheLitter();
  const std::lock_guard<std::mutex> lock(litter.mutex);
  litter.folder.clear();
  litter.names.clear();
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): the folder's own names
void PrivateFolder::Expect(const std::string& name) {
  Litter& litter = TheLitter();
  const std::lock_guard<std::mutex> lock(litter.mutex);
  litter.names.push_back(name);
}

int PrivateFolder::PlaceInput(const std::string& name, const std::string& input) {
  // Recorded before the file exists, so an interruption halfway through a copy still finds the
  // name. A name that never came to be costs one failed delete.
  Expect(name);
  if (input != "-") {
    // Linking a file takes no privilege, where a symbolic link would; a copy
    // only where the input is on another volume.
    const std::string full = FullPath(state_->home, input);
    // `name` is relative and lands in the private folder because that is the current one. The link
    // shares the input's data: deleting it leaves the input alone, but writing through it would
    // change the input.
    if (CreateHardLinkA(name.c_str(), full.c_str(), nullptr) != 0) return 0;
    if (CopyFileA(full.c_str(), name.c_str(), TRUE) != 0) return 0;
    return ErrnoOf(GetLastError());
  }
  const int copy =
      _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (copy < 0) return errno;
  // In text mode the runtime would turn CR LF into LF and stop at a Ctrl+Z byte.
  _setmode(_fileno(stdin), _O_BINARY);
  int error = CopyAllTo(_fileno(stdin), copy);
  // A late write error can surface at closing; it counts only if the copy had none of its own.
  if (_close(copy) != 0 && error == 0) error = errno;
  return error;
}

int PrivateFolder::MoveOut(const std::string& name, const std::string& target, bool replace) const {
  // `target` as seen from where kavix was started; the folder is beside it.
  const std::string to = FullPath(state_->home, target);
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails and gives EXDEV. With `replace`
  // false an existing target gives EEXIST and is left as it is.
  if (MoveFileExA((path_ + "\\" + name).c_str(), to.c_str(),
                  replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0) {
    return 0;
  }
  return ErrnoOf(GetLastError());
}

}  // namespace kavix::host
