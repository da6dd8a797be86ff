#include "plugin/temporary_name.h"

#include <random>

namespace kavix {

std::string TemporaryName() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix(12, '0');
  for (char& c : suffix) c = kDigits[generator() % (sizeof kDigits - 1)];
  return ".kavix-" + suffix + ".tmp";
}

}  // namespace kavix
