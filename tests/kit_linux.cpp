#include <sys/stat.h>
#include <unistd.h>

#include "tests/kit_descriptors.h"

namespace kavix::kit::system {

const char* const kNullDevice = "/dev/null";
int DuplicateFd(int fd) { return dup(fd); }
void MoveFd(int from, int to) { dup2(from, to); }
void CloseFd(int fd) { close(fd); }
int MakeFolderAt(const std::string& path) { return mkdir(path.c_str(), 0755); }

}  // namespace kavix::kit::system
