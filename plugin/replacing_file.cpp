#include "plugin/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kavix {

namespace {

// The folder part of `path`, with its trailing separator; empty for a bare name.
std::string FolderOf(const std::string& path) {
#ifdef _WIN32
  const std::size_t cut = path.find_last_of("/\\:");
#else
  const std::size_t cut = path.rfind('/');
#endif
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string RandomSuffix() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix(12, '0');
  for (char& c : suffix) c = kDigits[generator() % (sizeof kDigits - 1)];
  return suffix;
}

// What stands under the target's name now.
struct Target {
  bool may_replace = true;  // missing, or a file that we may write
  bool exists = false;
  unsigned permissions = 0;  // of the existing file, for its replacement
};

#ifdef _WIN32

// A file name may have at most 255 UTF-16 units, whatever the code page.
bool NameFits(const std::string& target) {
  const std::string name = target.substr(FolderOf(target).size());
  const int units =
      MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  return units > 0 && units <= 255;
}

Target Inspect(const std::string& target) {
  Target found;
  if (!NameFits(target)) {
    found.may_replace = false;
    return found;
  }
  const DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Missing is fine; a missing folder or a name too long is not.
    found.may_replace = GetLastError() == ERROR_FILE_NOT_FOUND;
    return found;
  }
  found.exists = true;
  found.may_replace = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
  return found;
}

int CreateExclusive(const std::string& name, FileMode mode) {
  const int flags =
      _O_WRONLY | _O_CREAT | _O_EXCL | (mode == FileMode::kText ? _O_TEXT : _O_BINARY);
  return _open(name.c_str(), flags, _S_IREAD | _S_IWRITE);
}

// A new file gets the attributes of the folder's defaults; nothing to carry over.
void KeepPermissions(int /*descriptor*/, const Target& /*target*/) {}

void CloseDescriptor(int descriptor) { _close(descriptor); }

bool SyncToDisk(std::FILE* file) { return _commit(_fileno(file)) == 0; }

// Windows refuses to replace a file that someone has open without delete
// sharing, as most readers do; such a reader is usually gone a moment later.
bool MoveOver(const std::string& from, const std::string& to) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = GetLastError();
    if (attempt == 50 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
      return false;
    }
    Sleep(2);
  }
}

#else

Target Inspect(const std::string& target) {
  Target found;
  struct stat info {};
  if (stat(target.c_str(), &info) != 0) {
    // Missing is fine; a name too long or a path through a file is not.
    found.may_replace = errno == ENOENT;
    return found;
  }
  found.exists = true;
  found.permissions = info.st_mode & 07777U;
  // Only a file is replaced: a folder, a FIFO or a device under the name stays.
  found.may_replace = S_ISREG(info.st_mode) && access(target.c_str(), W_OK) == 0;
  return found;
}

// 0666, so that the umask gives a new file its usual permissions.
int CreateExclusive(const std::string& name, FileMode /*mode*/) {
  return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

void KeepPermissions(int descriptor, const Target& target) {
  if (target.exists) fchmod(descriptor, static_cast<mode_t>(target.permissions));
}

void CloseDescriptor(int descriptor) { close(descriptor); }

bool SyncToDisk(std::FILE* file) { return fsync(fileno(file)) == 0; }

bool MoveOver(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

#endif

}  // namespace

ReplacingFile::ReplacingFile(std::string target, FileMode mode) : target_(std::move(target)) {
  const Target existing = Inspect(target_);
  if (!existing.may_replace) return;
  const std::string folder = FolderOf(target_);
  int descriptor = -1;
  for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
    temporary_ = folder + ".kavix-" + RandomSuffix() + ".tmp";
    descriptor = CreateExclusive(temporary_, mode);
    if (descriptor < 0 && errno != EEXIST) break;
  }
  if (descriptor < 0) {
    temporary_.clear();
    return;
  }
  KeepPermissions(descriptor, existing);
  file_.reset(fdopen(descriptor, mode == FileMode::kText ? "w" : "wb"));
  if (!file_) {
    CloseDescriptor(descriptor);
    std::remove(temporary_.c_str());
    temporary_.clear();
  }
}

ReplacingFile::~ReplacingFile() {
  file_.reset();
  if (!temporary_.empty()) std::remove(temporary_.c_str());
}

bool ReplacingFile::Write(std::string_view data) {
  return std::fwrite(data.data(), 1, data.size(), file_.get()) == data.size();
}

bool ReplacingFile::Commit() {
  bool written = std::fflush(file_.get()) == 0 && std::ferror(file_.get()) == 0;
  written = written && SyncToDisk(file_.get());
  written = std::fclose(file_.release()) == 0 && written;
  if (!written || !MoveOver(temporary_, target_)) return false;
  temporary_.clear();
  return true;
}

}  // namespace kavix
