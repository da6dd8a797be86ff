/*
 * Measures text in terminal columns and cuts it to fit, for text in UTF-8 or GBK. CharAt decides
 * how many bytes and columns the next character takes, and the measuring, shortening and
 * end-keeping code all step through text with it, so they agree on where characters begin.
 * LineCollector takes a line in pieces, keeps its two ends and counts the characters between them,
 * so a very long line costs bounded memory and can still be shortened with a correct count. The
 * escaping of control bytes and the wording of sizes stand apart and share no state.
 */
#include "host/line_display.h"

#include <algorithm>
#include <vector>

namespace kavix::host {

namespace {

// Lines up to this long are kept whole; of longer ones, this much of each end.
constexpr std::size_t kKept = std::size_t{1} << 16;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Code points that take two columns, mostly East Asian scripts and full-width forms; whatever
// falls outside these ranges is counted as one column.
bool IsWide(std::uint32_t code) {
  return (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
         (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
         (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
         (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
}

struct Char {
  std::size_t bytes;
  std::size_t columns;
};

// The character that starts at `at`.
Char CharAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) return {1, 1};
  std::size_t length = 0;
  std::uint32_t code = 0;
  // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 would pass U+10FFFF, so
  // none of them counts as a UTF-8 lead.
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
    code = first & 0x1FU;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    code = first & 0x0FU;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    code = first & 0x07U;
  }
  // UTF-8 is tried first, so bytes that are valid in both encodings are read as UTF-8. The length
  // check keeps the loop below inside the text.
  bool utf8 = length > 0 && at + length <= text.size();
  for (std::size_t i = 1; utf8 && i < length; ++i) {
    utf8 = IsContinuation(byte(i));
    code = (code << 6) | (byte(i) & 0x3FU);
  }
  if (utf8) return {length, IsWide(code) ? std::size_t{2} : std::size_t{1}};
  // A GBK pair: a lead byte and whatever follows it.
  if (first >= 0x81 && first <= 0xFE && at + 1 < text.size()) return {2, 2};
  // ASCII aside, a byte that fits neither encoding stands alone. The result is never zero bytes
  // long, which is what lets the loops that step by it end.
  return {1, 1};
}

// Where each character of `text` starts, and `text.size()` last.
std::vector<std::size_t> Starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size(); at += CharAt(text, at).bytes) starts.push_back(at);
  starts.push_back(text.size());
  return starts;
}

std::string WithThousands(std::uint64_t count) {
  std::string digits = std::to_string(count);
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

}  // namespace

std::size_t DisplayWidth(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Char c = CharAt(text, at);
    columns += c.columns;
    at += c.bytes;
  }
  return columns;
}

// The first kKept bytes go to the head and stay there; later bytes go to the tail, whose oldest
// characters are dropped once it grows too long.
void LineCollector::Add(std::string_view piece) {
  if (head_.size() < kKept) {
    const std::size_t taken = std::min(piece.size(), kKept - head_.size());
    head_.append(piece.substr(0, taken));
    piece.remove_prefix(taken);
  }
  tail_.append(piece);
  // Trimming waits until the tail is twice the kept size, so each erase is paid for by at least
  // 65,536 new bytes instead of happening on every piece.
  if (tail_.size() < 2 * kKept) return;
  // Whole characters move into the middle, which is only counted.
  std::size_t cut = 0;
  while (tail_.size() - cut > kKept) {
    cut += CharAt(tail_, cut).bytes;
    ++middle_chars_;
  }
  tail_.erase(0, cut);
}

void LineCollector::Clear() {
  head_.clear();
  tail_.clear();
  middle_chars_ = 0;
}

std::string LineCollector::Shorten(const std::string& head, const std::string& tail,
                                   std::size_t width) const {
  // The last column is left free: some terminals wrap on reaching it.
  const std::size_t room = width > 1 ? width - 1 : 1;
  if (Whole() && DisplayWidth(head) <= room) return head;
  // The start comes from the head, the end from the tail (of a line kept
  // whole, from the head's end).
  const std::string& end_text = tail.empty() ? head : tail;
  const std::vector<std::size_t> head_starts = Starts(head);
  const std::vector<std::size_t> end_starts = Starts(end_text);
  const std::uint64_t all_chars =
      head_starts.size() - 1 + middle_chars_ + (tail.empty() ? 0 : end_starts.size() - 1);
  // The marker is sized with the count of all characters, which is never less than the number left
  // out, so the final marker cannot be wider than the space set aside.
  const std::string widest = " [" + WithThousands(all_chars) + " characters left out] ";
  const std::size_t free = room > widest.size() ? room - widest.size() : 0;
  // A third of the free columns goes to the end. For 1,000 ASCII characters at width 80, room is
  // 79 and the marker 29, leaving 50: 16 for the end and 34 for the start.
  const std::size_t end_columns = free / 3;
  const std::size_t start_columns = free - end_columns;

  std::size_t start_chars = 0;
  for (std::size_t columns = 0; start_chars + 1 < head_starts.size(); ++start_chars) {
    columns += CharAt(head, head_starts[start_chars]).columns;
    if (columns > start_columns) break;
  }
  std::size_t end_chars = 0;  // counted from the end
  // Without a tail both ends come from the same text, so the end may not reach back into
  // characters the start already shows.
  const std::size_t first_free = tail.empty() ? start_chars : 0;
  for (std::size_t columns = 0; end_chars + first_free + 1 < end_starts.size(); ++end_chars) {
    columns += CharAt(end_text, end_starts[end_starts.size() - 2 - end_chars]).columns;
    if (columns > end_columns) break;
  }
  const std::uint64_t left_out = all_chars - start_chars - end_chars;
  return head.substr(0, head_starts[start_chars]) + " [" + WithThousands(left_out) +
         " characters left out] " + end_text.substr(end_starts[end_starts.size() - 1 - end_chars]);
}

// Writes control bytes as three-digit octal, so ESC becomes \033. With utf8 set, the two-byte
// forms of U+0080 to U+009F are escaped too: C2 9B becomes \302\233.
std::string EscapeControls(std::string_view text, bool utf8) {
  const auto is_c1 = [&](std::size_t at) {
    return utf8 && static_cast<unsigned char>(text[at]) == 0xC2 && at + 1 < text.size() &&
           static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[at + 1]) <= 0x9F;
  };
  const auto octal = [](std::string& out, unsigned char byte) {
    out += '\\';
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
  };
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) {
      octal(shown, byte);
    } else if (is_c1(at)) {
      octal(shown, byte);
      octal(shown, static_cast<unsigned char>(text[++at]));
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

std::string FormatSize(std::uint64_t bytes) {
  // The units as they are labelled: kB = 1,000 bytes, MB = 1,000,000, GB =
  // 10^9; one decimal below ten of a unit.
  constexpr std::uint64_t kUnits[] = {1000000000, 1000000, 1000};
  constexpr const char* kNames[] = {" GB", " MB", " kB"};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint64_t unit = kUnits[i];
    if (bytes < unit) continue;
    if (bytes < 10 * unit) {
      // Adding half a unit rounds to the nearest tenth: 1,550 gives (15,500 + 500) / 1,000 = 16,
      // shown as 1.6 kB.
      const std::uint64_t tenths = (bytes * 10 + unit / 2) / unit;
      return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + kNames[i];
    }
    return std::to_string((bytes + unit / 2) / unit) + kNames[i];
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// Drops characters from the front until the rest fits behind the dots: "abcdefghij" in 8 columns
// becomes "...fghij". Below 3 columns the dots alone are returned.
std::string KeepEnd(const std::string& text, std::size_t columns) {
  if (DisplayWidth(text) <= columns) return text;
  const std::string mark = "...";
  const std::vector<std::size_t> starts = Starts(text);
  std::size_t used = mark.size();
  std::size_t first = starts.size() - 1;  // the kept end starts at starts[first]
  while (first > 0) {
    const std::size_t width = CharAt(text, starts[first - 1]).columns;
    if (used + width > columns) break;
    used += width;
    --first;
  }
  return mark + text.substr(starts[first]);
}

}  // namespace kavix::host
