// Every text the library writes to the console, and the one way it writes a line.
//
// The Chinese texts are GBK (code page 936) bytes, spelt out as escapes so that
// the source encoding cannot change them; the characters stand beside each one.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace kavix::console {

// Encrypt
inline constexpr std::string_view kEncryptResult = "Encrypt result: ";
inline constexpr std::string_view kDecResult = "dec result: ";
// "成功写入文件: "
inline constexpr std::string_view kWriteSucceeded =
    "\xB3\xC9\xB9\xA6\xD0\xB4\xC8\xEB\xCE\xC4\xBC\xFE: ";
// "无法打开文件写入: "
inline constexpr std::string_view kCannotOpenForWriting =
    "\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA\xCE\xC4\xBC\xFE\xD0\xB4\xC8\xEB: ";
// "写入文件失败: "
inline constexpr std::string_view kWriteFailed =
    "\xD0\xB4\xC8\xEB\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC: ";

// Reading a file as hex: "错误：文件 " + path + " 未找到"
inline constexpr std::string_view kFileNotFoundBefore = "\xB4\xED\xCE\xF3\xA3\xBA\xCE\xC4\xBC\xFE ";
inline constexpr std::string_view kFileNotFoundAfter = " \xCE\xB4\xD5\xD2\xB5\xBD";

// Decrypt
inline constexpr std::string_view kPluginLoaded = "[INFO] Plugin loaded: ";
// What hosts and their users compare to tell this library: fixed, whatever
// the package's own version (CMakeLists.txt) is.
inline constexpr std::string_view kVersionBanner = "VelmKavix Version 1.0 Build 20251109";
inline constexpr std::string_view kDecryptResult = "Kavix Decrypt Result: ";
inline constexpr std::string_view kCannotOpenFile = "Cannot open file ";
inline constexpr std::string_view kCannotWriteFile = "Cannot write file ";
// The message of the exception for an input that cannot be opened: "无法打开文件: "
inline constexpr std::string_view kCannotOpenInput =
    "\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA\xCE\xC4\xBC\xFE: ";

// Turning hex text into bytes
// "十六进制转换失败：长度不是偶数"
inline constexpr std::string_view kHexLengthOdd =
    "\xCA\xAE\xC1\xF9\xBD\xF8\xD6\xC6\xD7\xAA\xBB\xBB\xCA\xA7\xB0\xDC\xA3\xBA"
    "\xB3\xA4\xB6\xC8\xB2\xBB\xCA\xC7\xC5\xBC\xCA\xFD";
// "十六进制转换失败：" + the conversion's own description
inline constexpr std::string_view kHexConversionFailed =
    "\xCA\xAE\xC1\xF9\xBD\xF8\xD6\xC6\xD7\xAA\xBB\xBB\xCA\xA7\xB0\xDC\xA3\xBA";

// Every text above that holds Chinese characters, longest first where one
// begins like another: what a terminal that is not GBK cannot show as it is.
inline constexpr std::string_view kChineseTexts[] = {
    kWriteSucceeded,    kCannotOpenForWriting, kWriteFailed,  kFileNotFoundBefore,
    kFileNotFoundAfter, kCannotOpenInput,      kHexLengthOdd, kHexConversionFailed};

// Writes the parts byte for byte, then a newline, in one write to the stream:
// the C runtime takes each write whole, so that lines that calls on other
// threads write at the same time never splice. The stream's width, fill and
// other format settings belong to the host and never touch these bytes.
template <typename... Parts>
void WriteUnflushed(std::ostream& stream, const Parts&... parts) {
  std::string line;
  line.reserve((std::string_view(parts).size() + ... + 1));
  (line.append(std::string_view(parts)), ...);
  line.push_back('\n');
  stream.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// A console line of many megabytes, made where it is written: its prefix,
// room for a text, and the newline, in one block, so that it goes out in one
// write (which no line of another thread splices, whatever the host's
// stream) and its text is never copied into a line. The room is not touched
// until the text is written into it.
class LongLine {
 public:
  LongLine() = default;
  LongLine(std::string_view prefix, std::size_t room);

  [[nodiscard]] char* Text() { return data_.get() + prefix_; }
  [[nodiscard]] std::string_view View() const { return {data_.get() + prefix_, size_}; }
  // The text's first `size` bytes (no more than its room) are the text.
  void Keep(std::size_t size) { size_ = size; }
  // The prefix, the text and a newline, in one write, then a flush.
  void Write(std::ostream& stream);
  void Clear();

 private:
  std::unique_ptr<char[]> data_;
  std::size_t prefix_ = 0;
  std::size_t size_ = 0;
};

// A console line: the parts, a newline, and a flush.
template <typename... Parts>
void WriteLine(std::ostream& stream, const Parts&... parts) {
  WriteUnflushed(stream, parts...);
  stream.flush();
}

}  // namespace kavix::console
