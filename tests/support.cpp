#include "tests/support.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace kavix::test {

bool RunningAsRoot() {
#ifdef _WIN32
  return false;
#else
  return geteuid() == 0;
#endif
}

std::string Bytes(std::string_view hex_pairs) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex_pairs.size(); i += 3) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex_pairs.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

namespace {

#ifdef _WIN32
int DuplicateFd(int fd) { return _dup(fd); }
void MoveFd(int from, int to) {
  _dup2(from, to);
  // Windows' text mode would turn each line feed into CR LF.
  _setmode(to, _O_BINARY);
}
void CloseFd(int fd) { _close(fd); }
#else
int DuplicateFd(int fd) { return dup(fd); }
void MoveFd(int from, int to) { dup2(from, to); }
void CloseFd(int fd) { close(fd); }
#endif

fs::path UniqueTempPath(const std::string& stem) {
  static std::mt19937_64 generator{std::random_device{}()};
  return fs::temp_directory_path() / (stem + std::to_string(generator()));
}

void FlushAll() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace

ConsoleCapture::ConsoleCapture() : stdout_(Start(1)), stderr_(Start(2)) {}

ConsoleCapture::~ConsoleCapture() { Stop(); }

ConsoleCapture::Redirect ConsoleCapture::Start(int fd) {
  FlushAll();
  Redirect redirect{fd, DuplicateFd(fd), UniqueTempPath("kavix-console-")};
  std::FILE* sink = std::fopen(redirect.file.string().c_str(), "wb");
  if (sink == nullptr) throw std::runtime_error("cannot create " + redirect.file.string());
  MoveFd(fileno(sink), fd);
  std::fclose(sink);
  return redirect;
}

std::string ConsoleCapture::Finish(const Redirect& redirect) {
  MoveFd(redirect.saved, redirect.fd);
  CloseFd(redirect.saved);
  std::ifstream in(redirect.file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  fs::remove(redirect.file);
  return content;
}

void ConsoleCapture::Stop() {
  if (stopped_) return;
  stopped_ = true;
  FlushAll();
  out_ = Finish(stdout_);
  err_ = Finish(stderr_);
}

void ScratchFolder::SetUp() {
  previous_ = fs::current_path();
  folder_ = UniqueTempPath("kavix-test-");
  fs::create_directories(folder_);
  fs::current_path(folder_);
}

void ScratchFolder::TearDown() {
  fs::current_path(previous_);
  std::error_code ignored;
  // Tests may leave read-only folders behind.
  for (const auto& entry : fs::recursive_directory_iterator(folder_, ignored)) {
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(folder_, ignored);
}

void ScratchFolder::WriteFile(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> ScratchFolder::ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in || fs::is_directory(path)) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ScratchFolder::Listing() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string listing;
  for (const auto& name : names) listing += (listing.empty() ? "" : " ") + name;
  return listing;
}

}  // namespace kavix::test
