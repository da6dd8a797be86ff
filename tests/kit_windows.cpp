#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include "tests/kit_descriptors.h"

namespace kavix::kit::system {

const char* const kNullDevice = "NUL";
int DuplicateFd(int fd) { return _dup(fd); }
void MoveFd(int from, int to) {
  _dup2(from, to);
  // Windows' text mode would turn each line feed into CR LF.
  _setmode(to, _O_BINARY);
}
void CloseFd(int fd) { _close(fd); }
int MakeFolderAt(const std::string& path) { return _mkdir(path.c_str()); }

}  // namespace kavix::kit::system
