// The host's parts without a process: the command line read into a plan,
// and the memory queue that -j's calls wait in.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/path.h"
#include "host/arguments.h"
#include "host/file_work.h"
#include "host/memory_queue.h"
#include "tests/support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kavix::host {
namespace {

// The plan for `words`, read as kavix reads its argv.
Request Plan(std::vector<std::string> words) {
  words.insert(words.begin(), "kavix");
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return ParseArguments(static_cast<int>(words.size()), argv.data());
}

TEST(ArgumentPlan, EveryOptionMix) {
  using Action = Request::Action;
  const struct {
    std::vector<std::string> words;
    Action action;
    bool to_stdout;
    std::string output;
    std::vector<std::string> files;
  } cases[] = {
      {{"encrypt", "a", "b"}, Action::kRun, false, "", {"a", "b"}},
      {{"-c", "encrypt", "a"}, Action::kRun, true, "", {"a"}},
      {{"encrypt", "-"}, Action::kRun, true, "", {"-"}},
      {{"-o", "x", "decrypt", "-"}, Action::kRun, false, "x", {"-"}},
      {{"decrypt", "a", "-fq", "--", "-j"}, Action::kRun, false, "", {"a", "-j"}},
      {{"--output=x", "encrypt", "a"}, Action::kRun, false, "x", {"a"}},
      {{"--help", "encrypt"}, Action::kShowHelp, false, "", {}},
      {{"--version"}, Action::kShowVersion, false, "", {}},
      // Refused: what could not be done as asked, or only glued together.
      {{}, Action::kBad, false, "", {}},
      {{"encrypt"}, Action::kBad, false, "", {}},
      {{"scramble", "a"}, Action::kBad, false, "", {}},
      {{"-o", "x", "encrypt", "a", "b"}, Action::kBad, false, "", {}},
      {{"-o", "x", "-c", "encrypt", "a"}, Action::kBad, false, "", {}},
      {{"-o", "", "encrypt", "a"}, Action::kBad, false, "", {}},
      {{"encrypt", "-", "-"}, Action::kBad, false, "", {}},
      {{"encrypt", "a", "-"}, Action::kBad, false, "", {}},
      {{"-c", "encrypt", "a", "b"}, Action::kBad, false, "", {}},
      {{"-j", "0", "encrypt", "a"}, Action::kBad, false, "", {}},
      {{"-j", "1025", "encrypt", "a"}, Action::kBad, false, "", {}},
      {{"--convert=sometimes", "encrypt", "a"}, Action::kBad, false, "", {}},
      {{"encrypt", "a", "-o"}, Action::kBad, false, "", {}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& word : c.words) shown += word + " ";
    const Request request = Plan(c.words);
    EXPECT_EQ(request.action, c.action) << shown;
    if (c.action == Action::kBad) {
      EXPECT_FALSE(request.complaint.empty()) << shown;
      continue;
    }
    if (c.action != Action::kRun) continue;
    EXPECT_EQ(request.options.to_stdout, c.to_stdout) << shown;
    EXPECT_EQ(request.options.output, c.output) << shown;
    EXPECT_EQ(request.options.files, c.files) << shown;
  }
}

TEST(ArgumentPlan, OptionValues) {
  const Request request =
      Plan({"-qf", "-j", "4", "--convert=never", "--plugin=p.so", "decrypt", "x"});
  ASSERT_EQ(request.action, Request::Action::kRun);
  const Options& options = request.options;
  EXPECT_TRUE(options.quiet && options.force && !options.encrypt);
  EXPECT_EQ(options.jobs, 4U);
  EXPECT_EQ(options.convert, Convert::kNever);
  // A bare name is a file in the current folder, never one on a search path.
  EXPECT_EQ(options.plugin, std::string(".") + kPathSeparator + "p.so");
}

TEST(MemoryQueueNeed, UnknownSizesRunAlone) {
  EXPECT_EQ(MemoryQueue::NeedOf(100, 5), 500U + memory_needs::kPerCall);
  EXPECT_EQ(MemoryQueue::NeedOf(std::nullopt, 5), UINT64_MAX);
  EXPECT_EQ(MemoryQueue::NeedOf(UINT64_MAX / 2, 5), UINT64_MAX);
}

// Calls that fit side by side run together; one that does not fit beside
// them runs once they are done; one that fits nowhere still runs, alone.
TEST(MemoryQueue, AdmitsWaitsAndRunsALoneOversizedCall) {
  MemoryQueue queue(10);
  {
    const MemoryQueue::Place first(&queue, 4);
    const MemoryQueue::Place second(&queue, 6);  // 10 of 10: both run
    EXPECT_EQ(queue.Running(), 2U);
  }
  std::atomic<bool> entered{false};
  std::thread late;
  {
    const MemoryQueue::Place held(&queue, 6);
    late = std::thread([&] {
      const MemoryQueue::Place place(&queue, 6);
      // Only once `held` has gone can 6 more fit.
      EXPECT_EQ(queue.Running(), 1U);
      entered = true;
    });
    // However long the other thread has had, it has not got in while this
    // holds its place.
    while (queue.Running() != 1U) std::this_thread::yield();
    EXPECT_FALSE(entered);
  }
  late.join();
  EXPECT_TRUE(entered);
  const MemoryQueue::Place oversized(&queue, UINT64_MAX);
  EXPECT_EQ(queue.Running(), 1U);
}

using FileWork = test::ScratchFolder;

// Of FILEs that would write one output, only the first is called for; the
// same folder by another path, or the other operation's name, is no clash.
TEST_F(FileWork, OnlyTheFirstOfFilesWritingOneOutputIsKept) {
  kavix::kit::MakeFolder("sub");
  const struct {
    std::vector<std::string> files;
    bool encrypt;
    std::vector<std::string> kept;
  } cases[] = {
      {{"a.txt.lx", "a"}, true, {"a.txt.lx"}},
      {{"a", "./a", std::string("sub") + kPathSeparator + ".." + kPathSeparator + "a"},
       true,
       {"a"}},
      {{"a.txt.lx", "a"}, false, {"a.txt.lx", "a"}},
      {{"a", "sub" + std::string(1, kPathSeparator) + "a"},
       true,
       {"a", "sub" + std::string(1, kPathSeparator) + "a"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> files = c.files;
    bool all_kept = false;
    {
      const kavix::kit::Silence quiet;  // the clash is named on standard error
      all_kept = DropSharedOutputs(files, c.encrypt);
    }
    EXPECT_EQ(all_kept, c.kept.size() == c.files.size());
    EXPECT_EQ(files, c.kept);
  }
}

// -o's target: nothing, or a file with -f; a folder or what is no file
// never, and a file without -f neither.
TEST_F(FileWork, TargetTakesAFileOnlyWithForce) {
  WriteFile("file", "x");
  kavix::kit::MakeFolder("folder");
  EXPECT_EQ(TargetProblem("none", false), std::nullopt);
  EXPECT_EQ(TargetProblem("file", true), std::nullopt);
  EXPECT_EQ(TargetProblem("file", false), "exists; -f replaces it");
  EXPECT_EQ(TargetProblem("folder", true), std::strerror(EISDIR));
#ifndef _WIN32
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  EXPECT_EQ(TargetProblem("fifo", true), "not a regular file");
#endif
}

}  // namespace
}  // namespace kavix::host
