// One console line as a terminal shows it: its width in columns, and its
// start and end around a count of what was left out when it is too wide.
// A line may be tens of megabytes of digits; only its ends are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavix::host {

// The columns that `text` takes: UTF-8 East Asian wide characters and GBK
// pairs (what is no valid UTF-8 but a lead byte and one more) two, every
// other character one.
std::size_t DisplayWidth(std::string_view text);

// Collects a line in the pieces in which it arrives.
class LineCollector {
 public:
  void Add(std::string_view piece);
  void Clear();
  [[nodiscard]] bool Empty() const { return head_.empty(); }

  // The line whole, when it was short enough to be kept whole.
  [[nodiscard]] bool Whole() const { return middle_chars_ == 0 && tail_.empty(); }

  // Whether the line begins with `text`.
  [[nodiscard]] bool StartsWith(std::string_view text) const {
    return std::string_view(head_).substr(0, text.size()) == text;
  }

  // The line in at most `width` columns: whole where it fits, else its start
  // and its end around " [N characters left out] ". `convert` turns a
  // kept piece into what the terminal is to show.
  template <typename Convert>
  [[nodiscard]] std::string Shown(std::size_t width, Convert convert) const {
    return Shorten(convert(head_), convert(tail_), width);
  }

 private:
  [[nodiscard]] std::string Shorten(const std::string& head, const std::string& tail,
                                    std::size_t width) const;

  std::string head_;                // the first kKept bytes
  std::string tail_;                // the last kKept bytes after those
  std::uint64_t middle_chars_ = 0;  // characters between the two, no longer kept
};

// `text` with every byte that a terminal would act on shown as `ls` shows it,
// in octal (an escape as \033): the C0 controls, the line end among them, and
// DEL; where the terminal reads UTF-8 (`utf8`), the C1 controls U+0080 to
// U+009F too. Everything else, GBK and UTF-8 characters, as it is.
std::string EscapeControls(std::string_view text, bool utf8);

// "20 MB", "4.2 MB", "3 kB", "12 bytes": decimal units, as labelled.
std::string FormatSize(std::uint64_t bytes);

// `text` in at most `columns`: whole where it fits, else "..." and as much
// of its end as fits (a file's name: its end tells it from the others).
std::string KeepEnd(const std::string& text, std::size_t columns);

}  // namespace kavix::host
