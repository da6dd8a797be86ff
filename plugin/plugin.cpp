// The module frame: the Windows entry point and the two exports.
#include "plugin/plugin.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "codec/gmp_memory.h"
#include "common/console.h"
#include "plugin/operations.h"

#ifdef _WIN32
#include "common/win32.h"
#endif

namespace kavix {

#if defined(_WIN32) && !defined(_WIN64)
constexpr bool kExceptionsLeaveTheLibrary = false;
#else
constexpr bool kExceptionsLeaveTheLibrary = true;
#endif

namespace {

// The bytes at `path` up to the first NUL or `length` bytes, whichever comes first.
std::string_view PathFromArguments(const char* path, std::uint64_t length) {
  const auto limit =
      static_cast<std::size_t>(length < SIZE_MAX ? length : static_cast<std::uint64_t>(SIZE_MAX));
  // memchr reads no further than the first match.
  const void* nul = std::memchr(path, '\0', limit);
  return {path, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - path) : limit};
}

}  // namespace

}  // namespace kavix

#ifdef _WIN32
// The C runtime's entry point calls this by its C name after its own start-up,
// which has built the module's statics. Unloaded by FreeLibrary (not at the
// process's end, whose memory goes with it), it gives back the blocks kept
// for later calls.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) kavix::ReleaseKeptBlocks();
  return TRUE;
}
#endif

// A C host cannot catch an exception: memory that runs out anyway, past the
// check on the input's size, ends the call as an input that cannot be read.
extern "C" KAVIX_API void Encrypt(const char* path, uint64_t length) {
  if (path == nullptr || length == 0) return;
  const std::string_view name = kavix::PathFromArguments(path, length);
  try {
    [[maybe_unused]] const kavix::BlockReuse reuse;
    kavix::EncryptPath(std::string(name));
  } catch (const std::exception&) {
    namespace console = kavix::console;
    console::WriteLine(std::cerr, console::kFileNotFoundBefore, name, console::kFileNotFoundAfter);
  }
}

// Only the documented runtime_error leaves Decrypt. In 32-bit Windows no
// exception can: mingw-w64 unwinds there by DWARF tables that the DLL's own
// unwinder holds alone, so that a throw would end the host however it
// catches; the error's message is then a line on standard error instead.
extern "C" KAVIX_API void Decrypt(const char* path, uint64_t length) {
  if (path == nullptr || length == 0) return;
  const std::string_view name = kavix::PathFromArguments(path, length);
  try {
    try {
      [[maybe_unused]] const kavix::BlockReuse reuse;
      kavix::DecryptPath(std::string(name));
    } catch (const std::runtime_error&) {
      throw;
    } catch (const std::exception&) {
      throw std::runtime_error(std::string(kavix::console::kCannotOpenInput) + std::string(name));
    }
  } catch (const std::runtime_error& error) {
    if (!kavix::kExceptionsLeaveTheLibrary) {
      kavix::console::WriteLine(std::cerr, error.what());
      return;
    }
    throw;
  }
}
