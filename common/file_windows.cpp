// Opening an input on Windows, through the C runtime, whose text mode ends a
// file at 0x1A and turns CR LF into LF.
#include <io.h>

#include "common/file.h"
#include "common/win32.h"

namespace kavix {

FilePtr OpenForReading(const std::string& path, FileMode mode) {
  FilePtr file(std::fopen(path.c_str(), mode == FileMode::kBinary ? "rb" : "r"));
  // Only files and pipes come to an end: a character device (COM1, CON, NUL)
  // would block or never finish, as devices do on other systems.
  if (file) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file.get())));
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) file.reset();
  }
  return file;
}

}  // namespace kavix
