// Opening an input on Windows, through the C runtime, whose text mode ends a
// file at 0x1A and turns CR LF into LF.
#include "common/file.h"

namespace kavix {

FilePtr OpenForReading(const std::string& path, FileMode mode) {
  return FilePtr(std::fopen(path.c_str(), mode == FileMode::kBinary ? "rb" : "r"));
}

}  // namespace kavix
