// What the two exports do once they hold a path string.
#pragma once

#include <string>

namespace kavix {

void EncryptPath(const std::string& path);
void DecryptPath(const std::string& path);

// Replaces `target` with `text`, written in text mode, and reports the outcome
// on the console. The old file stays as it was unless the new one is complete.
bool WriteTextFile(const std::string& text, const std::string& target);

}  // namespace kavix
