// Many threads calling both exports at once: every output complete and
// correct, never a mix of two writers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin_host.h"
#include "tests/support.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kavix::test {
namespace {

using Concurrency = PluginTest;

TEST_F(Concurrency, DistinctFilesAndASharedTarget) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 12;
  std::mt19937 random(11);
  // "same.txt.lx" and "same" both encrypt into same.kavix.
  const std::vector<std::string> rivals = {"same.txt.lx", "same"};
  std::vector<std::string> stored;
  for (const auto& rival : rivals) {
    WriteFile(rival, kit::RandomBytes(random, 2000 + 1000 * stored.size()));
    Encrypt(rival);
    stored.push_back(ReadFileOr("same.kavix"));
  }
  std::vector<std::string> contents;
  for (int t = 0; t < kThreads; ++t) {
    contents.push_back(kit::RandomBytes(random, 500 + 300 * static_cast<std::size_t>(t)));
    WriteFile("t" + std::to_string(t) + ".txt.lx", contents.back());
  }

  std::atomic<int> wrong_restores{0};
  std::atomic<int> mixed_targets{0};
  std::atomic<int> unreadable_targets{0};
  {
    ConsoleCapture console;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::string own = "t" + std::to_string(t) + ".txt.lx";
        const std::string encrypted = "t" + std::to_string(t) + ".kavix";
        for (int round = 0; round < kRounds; ++round) {
          plugin_->Encrypt()(own.data(), own.size());
          plugin_->Decrypt()(encrypted.data(), encrypted.size());
          if (ReadFileOr(encrypted + ".txt.lx") != contents[static_cast<std::size_t>(t)]) {
            ++wrong_restores;
          }
          const std::string& rival = rivals[static_cast<std::size_t>((t + round) % 2)];
          plugin_->Encrypt()(rival.data(), rival.size());
          const auto now = ReadFile("same.kavix");
          if (!now) {
            ++unreadable_targets;
          } else if (*now != stored[0] && *now != stored[1]) {
            ++mixed_targets;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(wrong_restores, 0);
  EXPECT_EQ(mixed_targets, 0);
#ifndef _WIN32
  // A rename replaces the file at once; Windows may deny a read in the middle.
  EXPECT_EQ(unreadable_targets, 0);
#endif
  EXPECT_EQ(Listing().find(".kavix-"), std::string::npos) << "a temporary file was left";
}

#ifndef _WIN32
// A host's threads calling at once under a memory limit where each call fits
// alone but two do not: the calls see each other's memory, so none of them
// runs out; each output is written whole or refused, and the host lives.
TEST_F(Concurrency, CallsAtOnceUnderAMemoryLimitNeverAbort) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need a vast address space";
  std::mt19937 random(23);
  const std::vector<std::string> contents = {kit::RandomBytes(random, 6000000),
                                             kit::RandomBytes(random, 6000000)};
  WriteFile("a.txt.lx", contents[0]);
  WriteFile("b.txt.lx", contents[1]);
  std::cout.flush();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // What this process has, and room for one call's work but not two.
    std::ifstream status("/proc/self/status");
    std::uint64_t size_kb = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmSize:", 0) == 0) size_kb = std::stoull(line.substr(7));
    }
    const rlimit limit{(size_kb << 10) + (std::uint64_t{120} << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    ConsoleCapture console;
    std::vector<std::thread> threads;
    for (const char* name : {"a.txt.lx", "b.txt.lx"}) {
      threads.emplace_back([name] { plugin_->Encrypt()(name, std::strlen(name)); });
    }
    for (std::thread& thread : threads) thread.join();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the host ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const char* name : {"a", "b"}) {
    const std::string encrypted = std::string(name) + ".kavix";
    if (!std::filesystem::exists(encrypted)) continue;  // refused: fine
    Decrypt(encrypted);
    EXPECT_TRUE(ReadFileOr(encrypted + ".txt.lx") == contents[name[0] == 'a' ? 0 : 1]) << name;
  }
}
#endif

}  // namespace
}  // namespace kavix::test
