// The private folder on Windows: an owner-only access list, paths made
// whole by the system before the folder becomes the current one, a copy of
// the input that nothing else holds or pins, and a console control handler
// that leaves the folder before it removes it.
#include "host/private_folder.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <vector>

#include "common/descriptor.h"
#include "common/path.h"
#include "common/win32.h"
// After windows.h, which it needs.
#include <sddl.h>
#include "host/system.h"

namespace kavix::host {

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
    default:
      return EIO;
  }
}

// The user's TEMP, whole in the ANSI code page; empty where it is not, for
// the plugin takes names in that code page alone.
std::string TemporaryFolder() {
  std::vector<wchar_t> wide(MAX_PATH + 1);
  const DWORD size = GetTempPathW(static_cast<DWORD>(wide.size()), wide.data());
  if (size == 0 || size >= wide.size()) return {};
  BOOL lossy = FALSE;
  std::vector<char> narrow(4 * static_cast<std::size_t>(size) + 1);
  const int bytes =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(size),
                          narrow.data(), static_cast<int>(narrow.size()), nullptr, &lossy);
  if (bytes <= 0 || lossy) return {};
  return {narrow.data(), static_cast<std::size_t>(bytes)};
}

// A security descriptor that lets the current user alone into a folder, and
// nothing of its parent's permissions through: LocalFree it.
PSECURITY_DESCRIPTOR OwnerOnly() {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> user(size);
  char* sid = nullptr;
  const bool known =
      size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0 &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid) != 0;
  CloseHandle(token);
  if (!known) return nullptr;
  const std::string rules = std::string("D:P(A;OICI;FA;;;") + sid + ")";
  LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorA(rules.c_str(), SDDL_REVISION_1,
                                                           &descriptor, nullptr) == 0) {
    return nullptr;
  }
  return descriptor;
}

// Deletes every file in `folder`, a read-only one too (kavix made them all).
void EmptyFolder(const std::string& folder) {
  WIN32_FIND_DATAA entry{};
  HANDLE entries = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (entries == INVALID_HANDLE_VALUE) return;
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const std::string path = folder + "\\" + entry.cFileName;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    DeleteFileA(path.c_str());
  } while (FindNextFileA(entries, &entry) != 0);
  FindClose(entries);
}

// What a console's Ctrl+C, Ctrl+Break or closing must take away. The handler
// runs on a thread of its own, so the names are kept under a lock.
struct Litter {
  std::mutex mutex;
  std::string folder;
  std::string home;  // where to go first: a current folder cannot be removed
};
Litter& TheLitter() {
  static auto* const litter = new Litter;
  return *litter;
}

void TidyUp() {
  Litter& litter = TheLitter();
  const std::lock_guard<std::mutex> lock(litter.mutex);
  if (litter.folder.empty()) return;
  SetCurrentDirectoryA(litter.home.c_str());
  EmptyFolder(litter.folder);
  RemoveDirectoryA(litter.folder.c_str());
  litter.folder.clear();
}

BOOL WINAPI TidyAndEnd(DWORD /*event*/) {
  // A file the plugin still holds open cannot be deleted yet; the rest goes.
  TidyUp();
  return FALSE;  // the default handler then ends kavix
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

}  // namespace

struct PrivateFolder::State {
  std::string path;  // whole
  std::string home;  // the current folder it was made from
};

PrivateFolder::PrivateFolder(const std::string& beside) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.home = CurrentFolder();
  std::string base = beside.empty() ? TemporaryFolder() : FullPath(FolderToOpen(beside));
  if (base.empty()) {
    error_ = ENOENT;
    return;
  }
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  base += beside.empty() ? "kavix-" : ".kavix-";
  PSECURITY_DESCRIPTOR descriptor = OwnerOnly();
  if (descriptor == nullptr) {
    error_ = ErrnoOf(GetLastError());
    return;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  std::random_device random;
  DWORD failure = ERROR_ALREADY_EXISTS;
  // A name another user took first is passed over, as mkdtemp does.
  for (int attempt = 0; attempt < 100 && failure == ERROR_ALREADY_EXISTS; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    const std::string name = base + suffix;
    if (CreateDirectoryA(name.c_str(), &attributes) != 0) {
      state.path = FullPath(name);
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
    Litter& litter = TheLitter();
    const std::lock_guard<std::mutex> lock(litter.mutex);
    litter.folder = state.path;
    litter.home = state.home;
  }
  SetConsoleCtrlHandler(TidyAndEnd, TRUE);
}

PrivateFolder::~PrivateFolder() {
  if (state_->path.empty()) return;
  SetConsoleCtrlHandler(TidyAndEnd, FALSE);
  TidyUp();
}

int PrivateFolder::PlaceInput(const std::string& name, const std::string& input,
                              std::uint64_t most) {
  const std::string copy_path = state_->path + "\\" + name;
  const int copy =
      _open(copy_path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (copy < 0) return errno;
  int from = -1;
  if (input == "-") {
    if (StandardInputWasClosed()) {
      _close(copy);
      return EBADF;
    }
    from = _fileno(stdin);
    _setmode(from, _O_BINARY);
  } else {
    // A copy, never a link: a link shares the input's read-only attribute,
    // and a program that holds the input open without delete sharing would
    // keep it from being deleted; either would leave the data here.
    from = _open(FullPath(input).c_str(), _O_RDONLY | _O_BINARY);
    if (from < 0) {
      const int error = errno;
      _close(copy);
      return error;
    }
  }
  int error = CopyAll(from, copy, input == "-" ? most : UINT64_MAX);
  if (_close(copy) != 0 && error == 0) error = errno;
  if (input != "-") _close(from);
  return error;
}

PrivateFolder::Inside::Inside(const PrivateFolder& folder) : folder_(folder) {
  // The process's current folder: kavix runs such a call alone.
  entered_ = SetCurrentDirectoryA(folder.state_->path.c_str()) != 0;
  if (!entered_) prefix_ = folder.state_->path + "\\";
}

PrivateFolder::Inside::~Inside() {
  if (entered_) SetCurrentDirectoryA(folder_.state_->home.c_str());
}

int PrivateFolder::MoveOut(const std::string& name, const std::string& target, bool replace) const {
  const std::string to = FullPath(target);
  const DWORD attributes = GetFileAttributesA(to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
    if (!replace) return EEXIST;
  }
  if (MoveFileExA((state_->path + "\\" + name).c_str(), to.c_str(),
                  replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0) {
    return 0;
  }
  return ErrnoOf(GetLastError());
}

int PrivateFolder::CopyOut(const std::string& name, int fd) const {
  const int file = _open((state_->path + "\\" + name).c_str(), _O_RDONLY | _O_BINARY);
  if (file < 0) return errno;
  const int error = CopyAll(file, fd, UINT64_MAX);
  _close(file);
  return error;
}

}  // namespace kavix::host
