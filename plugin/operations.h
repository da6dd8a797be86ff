// What the two exports do once they hold a path string.
#pragma once

#include <string>

namespace kavix {

void EncryptPath(const std::string& path);
void DecryptPath(const std::string& path);

}  // namespace kavix
