// The few descriptor calls the kit makes, in each system's spelling.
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

}  // namespace kavix::kit::system
