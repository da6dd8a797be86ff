// Writing a file so that a failure never leaves a damaged one behind.
#pragma once

#include <string>
#include <string_view>

#include "common/file.h"

namespace kavix {

// Writes into a new temporary file in the target's folder and moves it over
// the target only when everything is written and closed. Until Commit()
// succeeds the target is untouched; a temporary file that is not committed is
// removed when this object goes away.
class ReplacingFile {
 public:
  // Refuses (IsOpen() false) where opening the target itself for writing
  // would fail: a missing folder, a target that is a folder or may not be written.
  ReplacingFile(std::string target, FileMode mode);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  [[nodiscard]] bool IsOpen() const { return file_ != nullptr; }

  // False when the stream has failed.
  bool Write(std::string_view data);

  // Flushes the data to disk, closes the file and moves it over the target.
  // False on any failure, in which case the target keeps its old content.
  bool Commit();

 private:
  std::string target_;
  std::string temporary_;
  FilePtr file_;
};

}  // namespace kavix
