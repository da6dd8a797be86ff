#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <cstdlib>

#include "tests/kit_system.h"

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

// GetTempPath looks at TMP first.
const char* const kTemporaryFolderVariable = "TMP";
void SetEnvironment(const char* name, const char* value) {
  _putenv_s(name, value != nullptr ? value : "");
}

}  // namespace kavix::kit::system
