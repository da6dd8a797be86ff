// kavix: a command-line host for the plugin. It loads the library, finds its
// exports by name, and calls one for each file; the plugin's console lines
// pass through untouched.
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "host/plugin_library.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr const char* kUsage = "usage: kavix [--plugin PATH] encrypt|decrypt FILE...\n";

constexpr const char* kHelp =
    "Encrypts files into .kavix files and restores them, through the plugin library.\n"
    "\n"
    "  kavix encrypt FILE...   writes FILE (less one trailing .txt.lx) + .kavix\n"
    "  kavix decrypt FILE...   restores FILE into FILE.txt.lx\n"
    "\n"
    "  --plugin PATH   the plugin to load (default: plugin.so or plugin.dll beside kavix)\n"
    "  --help          this text\n"
    "\n"
    "Exit status: 0 when every call returned, 1 when the plugin could not be loaded\n"
    "or a call raised an error (printed on standard error), 2 for bad arguments.\n";

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The plugin's lines are bytes with bare line feeds; text mode would add CRs.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string plugin_path;
  std::size_t next = 0;
  for (; next < args.size(); ++next) {
    if (args[next] == "--help" || args[next] == "-h") {
      std::cout << kUsage << '\n' << kHelp;
      return 0;
    }
    if (args[next] == "--plugin" && next + 1 < args.size()) {
      plugin_path = args[++next];
      continue;
    }
    break;
  }
  const bool known = next < args.size() && (args[next] == "encrypt" || args[next] == "decrypt");
  if (!known || next + 1 >= args.size()) {
    std::cerr << kUsage;
    return 2;
  }
  const bool encrypt = args[next] == "encrypt";
  if (plugin_path.empty()) plugin_path = kavix::ProgramFolder() + kavix::PluginLibrary::kFileName;

  try {
    const kavix::PluginLibrary plugin(plugin_path);
    const KavixEntryPoint call = encrypt ? plugin.Encrypt() : plugin.Decrypt();
    int status = 0;
    for (std::size_t i = next + 1; i < args.size(); ++i) {
      try {
        call(args[i].c_str(), args[i].size());
      } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "kavix: " << error.what() << '\n';
        status = 1;
      }
    }
    return status;
  } catch (const std::exception& error) {
    std::cerr << "kavix: " << error.what() << '\n';
    return 1;
  }
}
