// What kavix asks of Windows: files' identities and problems, the process's
// set-up and its command line, standard output's error flag.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "common/win32.h"
// After windows.h, which it needs.
#include <shellapi.h>
#include "host/system.h"

namespace kavix::host {

namespace {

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
  const auto join = JoinHighLow;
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
  std::string key = FullPath(path);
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

namespace {
bool standard_input_closed = false;
}  // namespace

void PrepareProcess() {
  // A closed standard stream is the null device, so that nothing opened
  // later is taken for it.
  const DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd <= 2; ++fd) {
    HANDLE handle = GetStdHandle(standard[fd]);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) continue;
    const int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (null >= 0 && null != fd) {
      _dup2(null, fd);
      _close(null);
    }
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the C runtime keeps handles as integers
    SetStdHandle(standard[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    if (fd == 0) standard_input_closed = true;
  }
  // The plugin's lines are bytes with bare line feeds; text mode would add CRs.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool StandardInputWasClosed() { return standard_input_closed; }

std::vector<std::string> CommandLine(int argc, char** argv, int& unfit) {
  unfit = -1;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(static_cast<HLOCAL>(wide));
    return {argv, argv + argc};
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    const int units = static_cast<int>(wcslen(wide[i]));
    BOOL lossy = FALSE;
    std::string narrow(4 * static_cast<std::size_t>(units) + 1, '\0');
    const int bytes = units == 0 ? 0
                                 : WideCharToMultiByte(
                                       CP_ACP, WC_NO_BEST_FIT_CHARS, wide[i], units, narrow.data(),
                                       static_cast<int>(narrow.size()), nullptr, &lossy);
    if ((units != 0 && bytes <= 0) || lossy) {
      if (unfit < 0) unfit = i;
      arguments.emplace_back(argv[i]);
      continue;
    }
    narrow.resize(static_cast<std::size_t>(bytes));
    arguments.push_back(std::move(narrow));
  }
  LocalFree(static_cast<HLOCAL>(wide));
  return arguments;
}

void SilenceStandardOutput() {
  // What is still buffered must go out before descriptor 1 changes, or it would end up in NUL too.
  std::fflush(stdout);
  const int null = _open("NUL", _O_WRONLY | _O_BINARY);
  if (null < 0) return;
  _dup2(null, _fileno(stdout));
  _close(null);
}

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

}  // namespace kavix::host
