/*
 * Reads and writes whole files for the tests and redirects a descriptor through a duplicate. The
 * file helpers come in two overloads, one on std::filesystem paths and one on byte names. Redirect
 * builds on them: its constructor saves the descriptor and points it at a sink, and Stop restores
 * it, then reads and deletes the temporary file.
 */
#include "tests/kit.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "tests/kit_system.h"

namespace fs = std::filesystem;

namespace kavix::kit {

namespace {

using system::CloseFd;
using system::DuplicateFd;
using system::kNullDevice;
using system::MoveFd;

// iostreams and C stdio may each hold bytes above the descriptor, so both are emptied before it
// changes target; a null argument flushes every open C output stream.
void FlushAll() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

fs::path UniqueTempPath() {
  static std::mt19937_64 generator{std::random_device{}()};
  return fs::temp_directory_path() / ("kavix-console-" + std::to_string(generator()));
}

}  // namespace

std::string RandomBytes(std::mt19937& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::optional<std::string> ReadFile(const fs::path& path) {
  std::error_code ignored;
  // Opening a folder for reading can succeed on Linux, and would then pass for an empty file.
  if (fs::is_directory(path, ignored)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> ReadFile(const std::string& path) {
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0 || (info.st_mode & S_IFMT) == S_IFDIR) return std::nullopt;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string content;
  char block[1 << 16];
  // An empty file passes through once, adds nothing and comes back as an empty string, not as
  // nullopt.
  while (std::feof(file) == 0 && std::ferror(file) == 0) {
    content.append(block, std::fread(block, 1, sizeof block, file));
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return content;
}

void WriteFile(const std::string& path, std::string_view content) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  // fclose stands first so that it runs even after a short write; it also reports failures of
  // bytes still buffered.
  if (std::fclose(file) != 0 || !written) throw std::runtime_error("cannot write " + path);
}

void MakeFolder(const std::string& path) {
  const int made = system::MakeFolderAt(path);
  if (made != 0) throw std::runtime_error("cannot make the folder " + path);
}

Redirect::Redirect(int fd, Into into) : fd_(fd), saved_(DuplicateFd(fd)) {
  FlushAll();
  if (into == Into::kFile) file_ = UniqueTempPath();
  std::FILE* sink = std::fopen(into == Into::kFile ? file_.string().c_str() : kNullDevice, "wb");
  if (sink == nullptr) throw std::runtime_error("cannot redirect descriptor " + std::to_string(fd));
  // After this fd has its own reference to the sink, so closing the stream below doesn't end the
  // redirection.
  MoveFd(fileno(sink), fd);
  std::fclose(sink);
}

Redirect::~Redirect() { Stop(); }

std::string Redirect::Stop() {
  if (stopped_) return {};
  stopped_ = true;
  // Buffered text still belongs to the sink, so it must leave before the descriptor moves back.
  FlushAll();
  MoveFd(saved_, fd_);
  CloseFd(saved_);
  if (file_.empty()) return {};
  std::string received = ReadFile(file_).value_or("");
  std::error_code ignored;
  fs::remove(file_, ignored);
  return received;
}

}  // namespace kavix::kit
