/* The plugin's two entry points, for C and C++ hosts.
 *
 * A host loads the library at run time (plugin.dll, plugin.so) and finds
 * these by their plain names. Each takes a file path as bytes: at most
 * `length` of them are read, and none past the first NUL.
 *
 * Both use the C calling convention (cdecl, the compiler's default; on 32-bit
 * Windows that is not WINAPI's stdcall), and their names carry no decoration
 * in either DLL.
 *
 * Decrypt throws std::runtime_error when it cannot open its input; only a C++
 * host built with a compatible compiler can catch it. The 32-bit plugin.dll
 * writes the error's message as a line on standard error and returns
 * instead: 32-bit mingw-w64 unwinds by tables that no unwinder outside the
 * DLL can read, so a throw would end every host. */
#ifndef KAVIX_PLUGIN_H
#define KAVIX_PLUGIN_H

#include <stdint.h> /* NOLINT(modernize-deprecated-headers): C hosts include this too */

#if defined(_WIN32)
#if defined(KAVIX_PLUGIN_BUILD)
#define KAVIX_API __declspec(dllexport)
#else
#define KAVIX_API __declspec(dllimport)
#endif
#else
#define KAVIX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the file's bytes, scrambled and read as one number, to
 * <path without one trailing ".txt.lx">.kavix */
KAVIX_API void Encrypt(const char* path, uint64_t length);

/* Restores the bytes of a .kavix file into <path>.txt.lx */
KAVIX_API void Decrypt(const char* path, uint64_t length);

/* A host may keep files that an output would replace, with a function of
 * its own program exported under this name (on Linux in the program's
 * dynamic symbol table, on Windows in its export table), of the type
 * KavixMayReplace. The plugin calls it on the calling thread, with the
 * output's path, only when that name is taken at the moment the finished
 * output is to be put in place (also by a file made while the call ran). A
 * zero answer keeps what stands there, and the call fails as one whose output
 * cannot be written. A host without it gets outputs that replace. */
#define KAVIX_HOST_MAY_REPLACE "kavix_host_may_replace"
/* NOLINTNEXTLINE(modernize-use-using): C hosts include this too */
typedef int (*KavixMayReplace)(const char* path, uint64_t length);

/* The type of both, for GetProcAddress and dlsym. */
/* NOLINTNEXTLINE(modernize-use-using): C hosts include this too */
typedef void (*KavixEntryPoint)(const char* path, uint64_t length);

#ifdef __cplusplus
}
#endif

#endif /* KAVIX_PLUGIN_H */
