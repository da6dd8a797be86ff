// Many threads calling both exports at once: every output complete and
// correct, never a mix of two writers.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin_host.h"

namespace kavix::test {
namespace {

using Concurrency = PluginTest;

// Records the correct same.kavix for each rival input one call at a time, then lets eight threads
// repeat encrypt and decrypt on files of their own and encrypt a rival into the shared target.
// Threads only count mismatches in atomics; the main thread checks the totals after joining them.
TEST_F(Concurrency, DistinctFilesAndASharedTarget) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 12;
  std::mt19937 random(11);
  // "same.txt.lx" and "same" both encrypt into same.kavix.
  const std::vector<std::string> rivals = {"same.txt.lx", "same"};
  std::vector<std::string> stored;
  for (const auto& rival : rivals) {
    // stored.size() is 0, then 1, so the rivals hold 2000 and 3000 bytes.
    WriteFile(rival, kit::RandomBytes(random, 2000 + 1000 * stored.size()));
    Encrypt(rival);
    // Must be read now, since the next rival overwrites the same target.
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
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop goes on changing it; everything captured by reference
      // outlives the threads, which are joined below.
      threads.emplace_back([&, t] {
        const std::string own = "t" + std::to_string(t) + ".txt.lx";
        const std::string encrypted = "t" + std::to_string(t) + ".kavix";
        for (int round = 0; round < kRounds; ++round) {
          plugin_->Encrypt()(own.data(), own.size());
          plugin_->Decrypt()(encrypted.data(), encrypted.size());
          if (ReadFileOr(encrypted + ".txt.lx") != contents[static_cast<std::size_t>(t)]) {
            ++wrong_restores;
          }
          // In round 0 even threads take rivals[0] and odd ones rivals[1]; each thread swaps every
          // round, so both rivals keep competing.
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

}  // namespace
}  // namespace kavix::test
