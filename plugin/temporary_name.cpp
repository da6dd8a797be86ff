#include "plugin/temporary_name.h"

#include <random>

#include "common/file.h"

namespace kavix {

std::string TemporaryName() {
  // Seeded again in a child that a fork gave a copy of its parent's state:
  // parent and children would otherwise draw the same names.
  thread_local long owner = -1;
  thread_local std::mt19937_64 generator;
  const long process = ProcessId();
  if (owner != process) {
    generator.seed(std::random_device{}());
    owner = process;
  }
  constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix(12, '0');
  for (char& c : suffix) c = kDigits[generator() % (sizeof kDigits - 1)];
  return ".kavix-" + suffix + ".tmp";
}

}  // namespace kavix
