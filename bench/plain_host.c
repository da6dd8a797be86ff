/* The plainest host: loads the plugin, makes one call, and leaves the C
 * library's allocator as it is, as most hosts do. bench/memory measures its
 * peak memory.
 *   kavix_plain_host PLUGIN encrypt|decrypt FILE
 *   kavix_plain_host PLUGIN load               loads the plugin, calls nothing */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "plugin/plugin.h"

int main(int argc, char** argv) {
  if (argc < 3 || (strcmp(argv[2], "load") != 0 && argc != 4)) {
    fprintf(stderr, "usage: kavix_plain_host PLUGIN encrypt|decrypt FILE | PLUGIN load\n");
    return 2;
  }
  void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (plugin == NULL) {
    fprintf(stderr, "kavix_plain_host: %s\n", dlerror());
    return 1;
  }
  if (strcmp(argv[2], "load") != 0) {
    const char* name = strcmp(argv[2], "decrypt") == 0 ? "Decrypt" : "Encrypt";
    KavixEntryPoint call = NULL;
    /* POSIX's way from dlsym's object pointer to a function pointer. */
    *(void**)(&call) = dlsym(plugin, name);
    if (call == NULL) {
      fprintf(stderr, "kavix_plain_host: no %s\n", name);
      return 1;
    }
    call(argv[3], strlen(argv[3]));
  }
  dlclose(plugin);
  return 0;
}
