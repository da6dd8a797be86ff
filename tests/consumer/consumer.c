/* A host as another project builds it against the installed package: the
 * header <kavix/plugin.h>, and the plugin loaded from where the package says
 * it is (KAVIX_PLUGIN). Round-trips one small file; exit status 0 when the
 * restored bytes are the original ones. Free of warnings under -pedantic. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <kavix/plugin.h>

static KavixEntryPoint Find(void* library, const char* name) {
  KavixEntryPoint entry = NULL;
  void* symbol = dlsym(library, name);
  if (symbol == NULL) {
    fprintf(stderr, "consumer: no export %s\n", name);
    return NULL;
  }
  /* ISO C has no cast from an object pointer to a function pointer. */
  memcpy(&entry, &symbol, sizeof entry);
  return entry;
}

int main(void) {
  static const char kInput[] = "consumer.txt.lx";
  static const char kEncrypted[] = "consumer.kavix";
  char restored[4] = {0};
  FILE* file = NULL;
  void* library = dlopen(KAVIX_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  KavixEntryPoint encrypt = NULL;
  KavixEntryPoint decrypt = NULL;
  if (library == NULL) {
    fprintf(stderr, "consumer: %s\n", dlerror());
    return 1;
  }
  encrypt = Find(library, "Encrypt");
  decrypt = Find(library, "Decrypt");
  if (encrypt == NULL || decrypt == NULL) return 1;

  file = fopen(kInput, "wb");
  if (file == NULL || fputs("abc", file) < 0 || fclose(file) != 0) return 1;
  encrypt(kInput, strlen(kInput));
  decrypt(kEncrypted, strlen(kEncrypted));
  file = fopen("consumer.kavix.txt.lx", "rb");
  if (file == NULL) return 1;
  if (fread(restored, 1, 3, file) != 3) restored[0] = '\0';
  fclose(file);
  dlclose(library);
  return strcmp(restored, "abc") == 0 ? 0 : 1;
}
