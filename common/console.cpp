/*
 * Lays prefix, text and newline out in one block, which Write sends whole and Clear frees; Write
 * must not follow Clear.
 */
#include "common/console.h"

#include <cstring>

#include "common/buffer.h"

namespace kavix::console {

LongLine::LongLine(std::string_view prefix, std::size_t room)
    : data_(new char[prefix.size() + room + 1]), prefix_(prefix.size()), size_(room) {
  std::memcpy(data_.get(), prefix.data(), prefix.size());
  AdviseHugePages(data_.get(), prefix.size() + room + 1);
}

void LongLine::Write(std::ostream& stream) {
  // Directly behind the kept text, however much of the room is unused.
  data_[prefix_ + size_] = '\n';
  stream.write(data_.get(), static_cast<std::streamsize>(prefix_ + size_ + 1));
  stream.flush();
}

void LongLine::Clear() {
  data_.reset();
  prefix_ = 0;
  size_ = 0;
}

}  // namespace kavix::console
