// Calls on small files, where a call's fixed costs show (opening the input,
// creating the temporary file, renaming it over the old output), beside a
// plain fopen/fwrite/fclose of the same bytes; and a batch of many small
// files through one kavix process, as a script runs it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "common/output_name.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX leaves it to us

namespace kavix::bench {
namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration elapsed) {
  return std::chrono::duration<double, std::micro>(elapsed).count();
}

void WritePlainly(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  benchmark::DoNotOptimize(std::fwrite(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
}

// Each iteration times Encrypt, a plain write of the encrypted file's bytes,
// Decrypt and a plain write of the restored bytes, one after the other, so
// that all four see the same disk. Every call replaces the output of the one
// before, as a rerun does.
void SmallCalls(benchmark::State& state, std::size_t size) {
  const std::string input = InputFile(size).string();
  const std::string encrypted = EncryptedName(input);
  const std::string restored = RestoredName(encrypted);
  const std::string plain = encrypted + ".plain";
  const kit::Silence silence;
  Call(Plugin().Encrypt(), input);
  Call(Plugin().Decrypt(), encrypted);
  const std::string encrypted_bytes = kit::ReadFile(encrypted).value_or("");
  const std::string restored_bytes = kit::ReadFile(restored).value_or("");
  double encrypt = 0;
  double encrypt_plain = 0;
  double decrypt = 0;
  double decrypt_plain = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    Call(Plugin().Encrypt(), input);
    const auto encrypted_at = Clock::now();
    WritePlainly(plain, encrypted_bytes);
    const auto written_at = Clock::now();
    Call(Plugin().Decrypt(), encrypted);
    const auto decrypted_at = Clock::now();
    WritePlainly(plain, restored_bytes);
    const auto end = Clock::now();
    encrypt += Microseconds(encrypted_at - start);
    encrypt_plain += Microseconds(written_at - encrypted_at);
    decrypt += Microseconds(decrypted_at - written_at);
    decrypt_plain += Microseconds(end - decrypted_at);
  }
  const auto per_call = [&state](double total) {
    return total / static_cast<double>(state.iterations());
  };
  state.counters["encrypt_us"] = per_call(encrypt);
  state.counters["decrypt_us"] = per_call(decrypt);
  state.counters["plain_encrypt_us"] = per_call(encrypt_plain);
  state.counters["plain_decrypt_us"] = per_call(decrypt_plain);
  state.counters["encrypt_x_plain"] = encrypt / encrypt_plain;
  state.counters["decrypt_x_plain"] = decrypt / decrypt_plain;
  fs::remove(plain);
  SetBytes(state, size);
}

// Runs kavix with `arguments` and its console lines sent to /dev/null.
bool RunKavix(const std::vector<std::string>& arguments) {
  const std::string program = ProgramFolder() + "kavix";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int failed = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return failed == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// `count` files of `size` bytes through one kavix encrypt into new outputs,
// again replacing those, then through one kavix decrypt, each with `jobs`
// threads. Every run is timed whole, start-up included, and starts with
// nothing left to write back: that belongs to what came before.
void KavixBatch(benchmark::State& state, std::size_t count, std::size_t size, unsigned jobs) {
  const fs::path folder =
      InputFile(size).parent_path() / ("batch-" + SizeName(size) + "-j" + std::to_string(jobs));
  fs::create_directories(folder);
  const std::string content = kit::ReadFile(InputFile(size)).value_or("");
  const std::string threads = "--jobs=" + std::to_string(jobs);
  // --force: the second encrypt replaces the first one's outputs.
  std::vector<std::string> encrypt{threads, "--force", "encrypt"};
  std::vector<std::string> decrypt{threads, "--force", "decrypt"};
  std::vector<fs::path> outputs;
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path name = folder / ("f" + std::to_string(i));
    kit::WriteFile(fs::path(name).concat(".txt.lx"), content);
    encrypt.push_back(fs::path(name).concat(".txt.lx").string());
    decrypt.push_back(fs::path(name).concat(".kavix").string());
    outputs.push_back(fs::path(name).concat(".kavix"));
    outputs.push_back(fs::path(name).concat(".kavix.txt.lx"));
  }
  const auto seconds_of = [&state](const std::vector<std::string>& arguments) {
    sync();
    const auto start = Clock::now();
    if (!RunKavix(arguments)) state.SkipWithError("kavix failed");
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  double encrypt_new = 0;
  double encrypt_replacing = 0;
  double decrypt_new = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const fs::path& output : outputs) fs::remove(output);
    state.ResumeTiming();
    encrypt_new += seconds_of(encrypt);
    encrypt_replacing += seconds_of(encrypt);
    decrypt_new += seconds_of(decrypt);
  }
  const auto per_iteration = [&state](double total) {
    return total / static_cast<double>(state.iterations());
  };
  state.counters["encrypt_new_s"] = per_iteration(encrypt_new);
  state.counters["encrypt_replacing_s"] = per_iteration(encrypt_replacing);
  state.counters["decrypt_new_s"] = per_iteration(decrypt_new);
  fs::remove_all(folder);
  SetBytes(state, count * size);
}

}  // namespace

void RegisterSmallFiles() {
  for (const std::size_t size : {std::size_t{100}, std::size_t{1} << 10, std::size_t{10} << 10}) {
    Register("SmallCalls/" + SizeName(size), SmallCalls, size)->MinTime(1.0);
  }
  for (const unsigned jobs : {1U, 8U}) {
    const std::string j = "/j" + std::to_string(jobs);
    Register("KavixBatch/10000x1KB" + j, KavixBatch, std::size_t{10000}, std::size_t{1} << 10, jobs)
        ->Iterations(3);
    Register("KavixBatch/8x1MB" + j, KavixBatch, std::size_t{8}, std::size_t{1} << 20, jobs)
        ->Iterations(3);
  }
}

}  // namespace kavix::bench
