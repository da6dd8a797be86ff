#include "common/file.h"

#include <algorithm>
#include <cerrno>

#include "common/buffer.h"

namespace kavix {

std::optional<std::size_t> ReadUpTo(std::FILE* file, char* data, std::size_t size) {
  std::size_t used = 0;
  for (;;) {
    // fread comes back short only at the end of the file or on an error.
    used += std::fread(data + used, 1, size - used, file);
    if (used == size || !std::ferror(file)) return used;
    // A host's signal handler without SA_RESTART cuts a read from a pipe short.
    if (errno != EINTR) return std::nullopt;
    std::clearerr(file);
  }
}

bool WasReadWhole(std::FILE* file, const std::optional<FileStamp>& before, std::uint64_t read,
                  bool exact) {
  if (!before) return true;
  return StampOf(file) == before && (!exact || read == before->size);
}

namespace {

// Where text mode ends a file.
constexpr char kEndOfText = 0x1A;

// ReadAll; where `text`, the reading ends at the first 0x1A, which is left
// out with all after it.
std::optional<std::string> ReadWhole(std::FILE* file, InputLimit& limit, bool text) {
  const std::optional<FileStamp> before = StampOf(file);
  const auto size = static_cast<std::size_t>(before ? before->size : 0);
  if (!limit.Admits(size)) return std::nullopt;
  // One byte more than the size, so that a file read whole shows its end.
  auto content = MakeBuffer<std::string>(size + 1);
  std::size_t used = 0;
  for (;;) {
    const std::optional<std::size_t> got =
        ReadUpTo(file, content.data() + used, content.size() - used);
    if (!got) return std::nullopt;
    const char* end = text ? FindByte(content.data() + used, *got, kEndOfText) : nullptr;
    used = end != nullptr ? static_cast<std::size_t>(end - content.data()) : used + *got;
    if (!limit.Admits(used)) return std::nullopt;
    if (end != nullptr || used < content.size()) break;
    // Grown no further than one byte past the most, to see the end there.
    std::uint64_t next = 2 * content.size();
    if (!limit.Admits(next)) next = limit.Most() + 1;
    content.resize(static_cast<std::size_t>(next));
  }
  // A text read may end before the file does, at a 0x1A.
  if (!WasReadWhole(file, before, used, false)) return std::nullopt;
  content.resize(used);
  return content;
}

}  // namespace

std::optional<std::string> ReadAll(std::FILE* file, InputLimit& limit) {
  return ReadWhole(file, limit, false);
}

std::optional<std::string> ReadAllAsText(std::FILE* file, InputLimit& limit) {
  std::optional<std::string> content = ReadWhole(file, limit, kTextModeTranslates);
  if (!content || !kTextModeTranslates) return content;
  // Each CR LF as LF, in place; a CR before anything else stays.
  std::string& text = *content;
  const char* cr = FindByte(text.data(), text.size(), '\r');
  if (cr == nullptr) return content;
  auto kept = static_cast<std::size_t>(cr - text.data());
  for (std::size_t i = kept; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[kept++] = text[i];
  }
  text.resize(kept);
  return content;
}

}  // namespace kavix
