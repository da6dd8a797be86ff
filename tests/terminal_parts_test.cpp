// What kavix shows on a terminal, without a terminal: sizes in words, lines
// shortened to a width, the status line on a clock of the test's own, and
// control bytes shown escaped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "host/line_display.h"
#include "host/progress.h"
#include "tests/support.h"

namespace kavix::test {
namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(FormatSize, SaysTheUnitsAsLabelled) {
  const struct {
    std::uint64_t bytes;
    const char* shown;
  } cases[] = {{0, "0 bytes"},       {1, "1 byte"},          {999, "999 bytes"},
               {1000, "1.0 kB"},     {4194304, "4.2 MB"},    {20000000, "20 MB"},
               {9960000, "10.0 MB"}, {1500000000, "1.5 GB"}, {123456789012, "123 GB"}};
  for (const auto& c : cases) EXPECT_EQ(host::FormatSize(c.bytes), c.shown) << c.bytes;
}

// A line as a terminal of `width` columns shows it: whole where it fits,
// else its start and end around the count of the characters left out.
TEST(LineCollector, ShortensToTheWidth) {
  const std::string digits(200000, '7');
  const std::string wide = "\xE6\x88\x90\xE5\x8A\x9F";  // 成功: two columns each
  const struct {
    std::string line;
    std::size_t width;
    std::string start;   // what it begins with
    std::string end;     // and ends with
    std::string marker;  // empty where the line fits
  } cases[] = {
      {"Encrypt result: 41", 80, "Encrypt result: 41", "", ""},
      {"Encrypt result: " + std::string(100, '1') + "9", 60, "Encrypt result: 111", "19",
       " [85 characters left out] "},
      {"Encrypt result: " + digits + "9", 60, "Encrypt result: 77", "79",
       " [199,989 characters left out] "},
      {wide + std::string(100, 'x') + wide, 40, wide, wide, " characters left out] "},
  };
  for (const auto& c : cases) {
    host::LineCollector line;
    // In pieces, as a pipe hands them over.
    for (std::size_t at = 0; at < c.line.size(); at += 4096) line.Add(c.line.substr(at, 4096));
    const std::string shown = line.Shown(c.width, [](const std::string& piece) { return piece; });
    EXPECT_LT(host::DisplayWidth(shown), c.width) << shown;
    EXPECT_EQ(shown.substr(0, c.start.size()), c.start) << shown;
    EXPECT_TRUE(EndsWith(shown, c.end)) << shown;
    if (c.marker.empty()) {
      EXPECT_EQ(shown, c.line);
    } else {
      EXPECT_NE(shown.find(c.marker), std::string::npos) << shown;
    }
  }
}

TEST(KeepEnd, ShortensFromTheStart) {
  const struct {
    std::string text;
    std::size_t columns;
    std::string shown;
  } cases[] = {
      {"short.txt.lx", 20, "short.txt.lx"},
      {"a-very-long-name.txt.lx", 12, "...me.txt.lx"},
      // 照片照片: two columns each
      {"\xE7\x85\xA7\xE7\x89\x87\xE7\x85\xA7\xE7\x89\x87.txt.lx", 12, "...\xE7\x89\x87.txt.lx"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::KeepEnd(c.text, c.columns), c.shown) << c.text;
}

// The status line, on a clock of the test's own: the name shortened from its
// start before the size or the time ever are, at every width.
TEST(ProgressStatus, KeepsTheSizeAndTheTime) {
  using Clock = host::Progress::Clock;
  const Clock::time_point start{};
  const std::string name = "photos-of-the-summer-holiday-2026-by-the-sea.txt.lx";
  for (const std::size_t columns : {40U, 60U, 80U, 200U}) {
    host::Progress progress(true, 2, start);
    progress.Show(40000000);
    progress.Begin(name, 20000000, start);
    const std::optional<std::string> status = progress.Status(
        start + std::chrono::milliseconds(2500), std::chrono::milliseconds(250), columns, true);
    ASSERT_TRUE(status.has_value()) << columns;
    EXPECT_NE(status->find("(20 MB), 2.5 s"), std::string::npos) << *status;
    EXPECT_NE(status->find(columns >= 60 ? "sea.txt.lx" : "lx"), std::string::npos) << *status;
    EXPECT_LT(host::DisplayWidth(*status), columns) << *status;
    if (columns >= 200) {
      EXPECT_NE(status->find("0 of 2 files"), std::string::npos) << *status;
    }
  }
  host::Progress quick(true, 1, start);
  quick.Show(10);
  quick.Begin("a", 10, start);
  EXPECT_FALSE(quick.Status(start + std::chrono::milliseconds(100), std::chrono::milliseconds(250),
                            80, true));
}

TEST(EscapeControls, ShowsWhatATerminalWouldObey) {
  const struct {
    std::string text;
    bool utf8;
    std::string shown;
  } cases[] = {
      {"plain name.txt.lx", true, "plain name.txt.lx"},
      {"a\x1b]0;title\a\x1b[2Jb", false, R"(a\033]0;title\007\033[2Jb)"},
      {"line\nend\ttab\x7f", false, R"(line\012end\011tab\177)"},
      {"\xC2\x9B"
       "31m",
       true, R"(\302\23331m)"},  // UTF-8's CSI
      {"\xC2\x9B"
       "31m",
       false,
       "\xC2\x9B"
       "31m"},  // a GBK pair
      {"\xE7\x85\xA7\xE7\x89\x87 \xC3\xA9", true, "\xE7\x85\xA7\xE7\x89\x87 \xC3\xA9"},
      {Expected::kWriteSucceeded, false, Expected::kWriteSucceeded},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::EscapeControls(c.text, c.utf8), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace kavix::test
