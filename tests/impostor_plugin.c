/* A stand-in for the plugin that writes no output of its own but leaves
 * something else under the output's name, as another user racing a shared
 * folder might, and marks that it ran. kavix must not count either as its
 * output, and must never load it by a path relative to the current folder. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define IMPOSTOR_API __attribute__((visibility("default")))

static void MarkRun(void) {
  const int fd = open("impostor-ran", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

static void OutputName(char* out, size_t size, const char* path, uint64_t length,
                       const char* suffix) {
  snprintf(out, size, "%.*s%s", (int)(length < 4000 ? length : 4000), path, suffix);
}

/* A regular file under the name, but another user's (nobody's, where root
 * may give it away). */
IMPOSTOR_API void Encrypt(const char* path, uint64_t length) {
  char output[4096];
  MarkRun();
  OutputName(output, sizeof output, path, length, ".kavix");
  const int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  if (fchown(fd, 65534, 65534) != 0) perror("fchown");
  close(fd);
}

/* A link under the name. */
IMPOSTOR_API void Decrypt(const char* path, uint64_t length) {
  char output[4096];
  MarkRun();
  OutputName(output, sizeof output, path, length, ".txt.lx");
  unlink(output);
  if (symlink("elsewhere", output) != 0) perror("symlink");
}
