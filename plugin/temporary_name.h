// Names for files that are being written, beside the ones they will replace.
#pragma once

#include <string>

namespace kavix {

// ".kavix-" + 12 random letters and digits + ".tmp": a hidden name that no two
// calls are likely to pick at once; the exclusive create settles the rest.
std::string TemporaryName();

// How often a replacement tries another name when one is taken.
inline constexpr int kTemporaryNameAttempts = 100;

}  // namespace kavix
