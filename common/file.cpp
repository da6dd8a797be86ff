#include "common/file.h"

#include "common/buffer.h"

#include <sys/stat.h>

namespace kavix {

namespace {

bool StatOpenFile(std::FILE* file, struct stat& info) { return fstat(fileno(file), &info) == 0; }

}  // namespace

FilePtr OpenForReading(const std::string& path, FileMode mode) {
  FilePtr file(std::fopen(path.c_str(), mode == FileMode::kBinary ? "rb" : "r"));
  struct stat info {};
  if (file && StatOpenFile(file.get(), info) && S_ISDIR(info.st_mode)) file.reset();
  return file;
}

std::size_t SizeHint(std::FILE* file) {
  struct stat info {};
  if (!StatOpenFile(file, info) || !S_ISREG(info.st_mode) || info.st_size <= 0) return 0;
  return static_cast<std::size_t>(info.st_size);
}

std::string ReadAll(std::FILE* file) {
  // One byte more than the size, so that a file read whole shows its end.
  auto content = MakeBuffer<std::string>(SizeHint(file) + 1);
  std::size_t used = 0;
  for (;;) {
    // fread comes back short only at the end of the file or on an error.
    used += std::fread(content.data() + used, 1, content.size() - used, file);
    if (used < content.size()) break;
    content.resize(2 * content.size());
  }
  content.resize(used);
  return content;
}

}  // namespace kavix
