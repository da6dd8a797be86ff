/*
 * Maps the kit's descriptor, folder and environment calls onto POSIX ones, passing results through
 * where the signature has one.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/kit_system.h"

namespace kavix::kit::system {

const char* const kNullDevice = "/dev/null";
int DuplicateFd(int fd) { return dup(fd); }
void MoveFd(int from, int to) { dup2(from, to); }
void CloseFd(int fd) { close(fd); }
int MakeFolderAt(const std::string& path) { return mkdir(path.c_str(), 0755); }

const char* const kTemporaryFolderVariable = "TMPDIR";
void SetEnvironment(const char* name, const char* value) {
  if (value != nullptr) {
    // The 1 makes setenv replace a value that is already set.
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace kavix::kit::system
