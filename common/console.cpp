#include "common/console.h"

#include <cstdio>
#include <iostream>

namespace kavix::console {

namespace {

std::FILE* FileOf(const std::ostream& stream) {
  if (&stream == &std::cout) return stdout;
  if (&stream == &std::cerr || &stream == &std::clog) return stderr;
  return nullptr;
}

void Lock(std::FILE* file) {
#ifdef _WIN32
  _lock_file(file);
#else
  flockfile(file);
#endif
}

void Unlock(std::FILE* file) {
#ifdef _WIN32
  _unlock_file(file);
#else
  funlockfile(file);
#endif
}

}  // namespace

StreamLock::StreamLock(std::ostream& stream) noexcept : file_(FileOf(stream)) {
  if (file_ != nullptr) Lock(static_cast<std::FILE*>(file_));
}

StreamLock::~StreamLock() {
  if (file_ != nullptr) Unlock(static_cast<std::FILE*>(file_));
}

}  // namespace kavix::console
