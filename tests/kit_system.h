// The few system calls the kit makes, in each system's spelling.
#pragma once

#include <string>

namespace kavix::kit::system {

extern const char* const kNullDevice;
int DuplicateFd(int fd);
// Points `to` where `from` points, for bytes as they are.
void MoveFd(int from, int to);
void CloseFd(int fd);
// 0 where `path` was made a folder.
int MakeFolderAt(const std::string& path);

// The variable that names the folder for temporary files.
extern const char* const kTemporaryFolderVariable;
// Sets `name` in this process's environment, which its children inherit;
// a null `value` takes it out.
void SetEnvironment(const char* name, const char* value);

}  // namespace kavix::kit::system
