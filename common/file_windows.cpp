// Opening an input on Windows, through the C runtime, whose text mode ends a
// file at 0x1A and turns CR LF into LF.
#include <io.h>
#include <process.h>

#include "common/file.h"
#include "common/win32.h"

namespace kavix {

const bool kTextModeTranslates = true;

long ProcessId() { return _getpid(); }

std::optional<FileStamp> StampOf(std::FILE* file) {
  auto* const handle = reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      _get_osfhandle(_fileno(file)));
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
    return std::nullopt;
  }
  const auto join = JoinHighLow;
  return FileStamp{join(info.nFileSizeHigh, info.nFileSizeLow),
                   static_cast<std::int64_t>(join(info.ftLastWriteTime.dwHighDateTime,
                                                  info.ftLastWriteTime.dwLowDateTime)),
                   static_cast<std::int64_t>(join(info.ftCreationTime.dwHighDateTime,
                                                  info.ftCreationTime.dwLowDateTime))};
}

FilePtr OpenForReading(const std::string& path, FileMode mode) {
  FilePtr file(std::fopen(path.c_str(), mode == FileMode::kBinary ? "rb" : "r"));
  // Only files and pipes come to an end: a character device (COM1, CON, NUL)
  // would block or never finish, as devices do on other systems.
  if (file) {
    auto* const handle = reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
        _get_osfhandle(_fileno(file.get())));
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) file.reset();
  }
  return file;
}

}  // namespace kavix
