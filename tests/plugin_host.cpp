#include "tests/plugin_host.h"

#include <cstdlib>
#include <stdexcept>
#include <typeinfo>

namespace kavix::test {

std::unique_ptr<PluginLibrary> PluginTest::plugin_;

void PluginTest::SetUpTestSuite() {
  // A copy elsewhere, for a user who cannot reach the build folder.
  const char* copy = std::getenv("KAVIX_TEST_PLUGIN");
  if (!plugin_)
    plugin_ = std::make_unique<PluginLibrary>(copy != nullptr ? copy : KAVIX_PLUGIN_PATH);
}

void PluginTest::TearDownTestSuite() { plugin_.reset(); }

Outcome PluginTest::Call(KavixEntryPoint entry, const char* path, std::uint64_t length) {
  Outcome outcome;
  {
    ConsoleCapture console;
    try {
      entry(path, length);
    } catch (const std::runtime_error& error) {
      outcome.error = error.what();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "unexpected " << typeid(error).name() << ": " << error.what();
    }
    console.Stop();
    outcome.out = console.Out();
    outcome.err = console.Err();
  }
  // The 32-bit DLL says its error as a line on standard error (plugin.h):
  // read back as the error it stands for, so that every case holds for both.
  const std::string& said = outcome.err;
  if (!kDecryptRaises && !outcome.error && said.rfind(Expected::kCannotOpenInput, 0) == 0 &&
      said.find('\n') == said.size() - 1) {
    outcome.error = said.substr(0, said.size() - 1);
    outcome.err.clear();
  }
  return outcome;
}

}  // namespace kavix::test
