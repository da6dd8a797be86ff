/*
 * Gives tests a private working folder, console capture and byte strings spelled in hex. SetUp
 * enters a new temporary folder and TearDown leaves and deletes it. Between the two, relative
 * paths land there and Listing shows what was created.
 */
#include "tests/support.h"

#include <algorithm>
#include <random>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kavix::test {

bool RunningAsRoot() {
#ifdef _WIN32
  return false;
#else
  return geteuid() == 0;
#endif
}

std::string FromHexPairs(std::string_view hex_pairs) {
  std::string bytes;
  // Steps over two digits and a separator: "B4 ED" reads at 0 and 3, giving two bytes. A lone
  // trailing digit is dropped.
  for (std::size_t i = 0; i + 1 < hex_pairs.size(); i += 3) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex_pairs.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

void ConsoleCapture::Stop() {
  if (stopped_) return;
  stopped_ = true;
  out_ = stdout_.Stop();
  err_ = stderr_.Stop();
}

namespace {

fs::path UniqueTempPath(const std::string& stem) {
  // Seeded once per process, so successive calls draw different numbers.
  static std::mt19937_64 generator{std::random_device{}()};
  return fs::temp_directory_path() / (stem + std::to_string(generator()));
}

}  // namespace

void ScratchFolder::SetUp() {
  previous_ = fs::current_path();
  folder_ = UniqueTempPath("kavix-test-");
  fs::create_directories(folder_);
  fs::current_path(folder_);
}

void ScratchFolder::TearDown() {
  // Leave first, since Windows refuses to delete a current directory.
  fs::current_path(previous_);
  std::error_code ignored;
  // Tests may leave read-only folders behind.
  for (const auto& entry : fs::recursive_directory_iterator(folder_, ignored)) {
    // Runs before the iterator descends into this entry, so a locked folder can be opened.
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(folder_, ignored);
}

std::string ScratchFolder::Listing() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting makes comparisons repeatable.
  std::sort(names.begin(), names.end());
  std::string listing;
  for (const auto& name : names) listing += (listing.empty() ? "" : " ") + name;
  return listing;
}

}  // namespace kavix::test
