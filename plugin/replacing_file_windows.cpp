// Replacing a file on Windows, through the C runtime's descriptors so that
// text mode writes line ends as the runtime does.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "common/buffer.h"
#include "common/descriptor.h"
#include "common/path.h"
#include "common/win32.h"
#include "plugin/host_wishes.h"
#include "plugin/replacing_file.h"
#include "plugin/temporary_name.h"

namespace kavix {

namespace {

// A file name may have at most 255 UTF-16 units, whatever the code page.
bool NameFits(const std::string& target) {
  const std::string_view name = NamePart(target);
  const int units =
      MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  return units > 0 && units <= 255;
}

// Whether the runtime's open for writing would succeed on the existing
// `target`: it fails where another program holds the file open without
// sharing it for writing. Opening it this way changes nothing in it.
bool OpensForWriting(const std::string& target) {
  HANDLE file = CreateFileA(target.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

bool MayReplace(const std::string& target) {
  if (!NameFits(target)) return false;
  const DWORD attributes = GetFileAttributesA(target.c_str());
  // Missing is fine; a missing folder or a name too long is not.
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0 &&
         OpensForWriting(target);
}

// Windows refuses to replace a file that someone has open without delete
// sharing, as most readers do; such a reader is usually gone a moment later.
// A file under the name is replaced only where the host lets it.
bool MoveOver(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), 0)) return true;
  const DWORD taken = GetLastError();
  if ((taken != ERROR_ALREADY_EXISTS && taken != ERROR_FILE_EXISTS) || !HostLetsReplace(to)) {
    return false;
  }
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD error = GetLastError();
    if (attempt == 50 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
      return false;
    }
    Sleep(2);
  }
}

// `text` with each line feed written as CR LF, as the runtime's text mode does.
std::string WithCrLf(std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + text.size() / 8);
  for (;;) {
    const char* feed = FindByte(text.data(), text.size(), '\n');
    if (feed == nullptr) break;
    const auto line = static_cast<std::size_t>(feed - text.data());
    lines.append(text.data(), line).append("\r\n");
    text.remove_prefix(line + 1);
  }
  return lines.append(text);
}

}  // namespace

struct ReplacingFile::State {
  std::string target;
  std::string temporary;  // while the temporary file exists
  int descriptor = -1;    // the temporary file, while open
  bool text = false;      // line feeds written as CR LF
};

ReplacingFile::ReplacingFile(const std::string& target, FileMode mode)
    : state_(std::make_unique<State>()) {
  state_->target = target;
  state_->text = mode == FileMode::kText;
  if (!MayReplace(state_->target)) return;
  const std::string folder(FolderPart(state_->target));
  // Binary, with text mode's CR LF made in Write: the runtime's own text mode
  // translates and writes a few hundred bytes at a time.
  const int flags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && state_->descriptor < 0; ++attempt) {
    state_->temporary = folder + TemporaryName();
    state_->descriptor = _open(state_->temporary.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (state_->descriptor < 0 && errno != EEXIST) break;
  }
  if (state_->descriptor < 0) state_->temporary.clear();
}

bool ReplacingFile::IsOpen() const { return state_->descriptor >= 0; }

ReplacingFile::~ReplacingFile() {
  if (state_->descriptor >= 0) _close(state_->descriptor);
  if (!state_->temporary.empty()) std::remove(state_->temporary.c_str());
}

// NOLINTNEXTLINE(readability-make-member-function-const): it writes the file
bool ReplacingFile::Write(std::string_view data) {
  assert(IsOpen());
  if (state_->text && FindByte(data.data(), data.size(), '\n') != nullptr) {
    return WriteAll(state_->descriptor, WithCrLf(data)) == 0;
  }
  return WriteAll(state_->descriptor, data) == 0;
}

bool ReplacingFile::Commit() {
  assert(IsOpen());
  const bool closed = _close(std::exchange(state_->descriptor, -1)) == 0;
  if (!closed || !MoveOver(state_->temporary, state_->target)) return false;
  state_->temporary.clear();
  return true;
}

}  // namespace kavix
