#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>

#include "common/win32.h"
#include "host/system.h"

namespace kavix::host {

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  // Opened for nothing but its attributes, sharing everything: the file index
  // tells a replacement apart where times may be tunnelled from the old file.
  const HANDLE file =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return std::nullopt;
  const auto join = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
  };
  return FileIdentity{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                      join(info.nFileSizeHigh, info.nFileSizeLow),
                      static_cast<std::int64_t>(join(info.ftLastWriteTime.dwHighDateTime,
                                                     info.ftLastWriteTime.dwLowDateTime))};
}

std::optional<std::uint64_t> RegularFileSize(const std::string& path) {
  struct _stat64 info {};
  if (_stat64(path.c_str(), &info) != 0 || (info.st_mode & _S_IFREG) == 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool IsFile(const std::string& path) { return RegularFileSize(path).has_value(); }

void PrepareConsole() {
  // The plugin's lines are bytes with bare line feeds; text mode would add CRs.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void SilenceStandardOutput() {
  std::fflush(stdout);
  const int null = _open("NUL", _O_WRONLY | _O_BINARY);
  if (null < 0) return;
  _dup2(null, _fileno(stdout));
  _close(null);
}

bool HasFolder(const std::string& path) {
  return path.find_first_of("/\\:") != std::string::npos;
}

}  // namespace kavix::host
