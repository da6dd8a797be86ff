// The private folder on Linux: made and used through descriptors alone (its
// parent's, its own), a thread's own current folder through unshare, a lock
// that tells a live folder from one that a killed kavix left, and signal
// handlers that remove only what the folder's descriptor reaches.
#include "host/private_folder.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "common/descriptor.h"
#include "common/path.h"
#include "host/system.h"

namespace kavix::host {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// "kavix-" in a temporary folder, ".kavix-" beside an output; then the
// process id, by which a live folder is known, and six random characters.
std::string Prefix(bool beside) { return beside ? ".kavix-" : "kavix-"; }

// Calls each(name) for every entry of the folder `folder` but "." and "..".
// Only calls that a signal handler may make: getdents64 into a buffer on the
// stack, no allocation.
template <typename Each>
void ForEachEntry(int folder, Each each) {
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  alignas(8) char buffer[8192];
  for (;;) {
    const long got = syscall(SYS_getdents64, listing, buffer, sizeof buffer);
    if (got <= 0) break;
    // Each record: inode (8 bytes), offset (8), its own length (2), type (1), name.
    for (long at = 0; at < got;) {
      unsigned short length = 0;
      std::memcpy(&length, buffer + at + 16, sizeof length);
      const char* name = buffer + at + 19;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) each(name);
      at += length;
    }
  }
  close(listing);
}

// Removes every entry of the folder `folder`, whatever made it (the plugin's
// temporary files among them); no folders are ever made in it.
void EmptyFolder(int folder) {
  ForEachEntry(folder, [folder](const char* name) { unlinkat(folder, name, 0); });
}

// Removes the emptied folder `name` from `parent`, only while that name
// still stands for the folder `folder` is: another user who can write the
// parent may have moved it away and put something else there.
void RemoveFolder(int parent, const char* name, int folder) {
  struct stat mine = {};
  struct stat there = {};
  if (fstat(folder, &mine) == 0 && fstatat(parent, name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) {
    unlinkat(parent, name, AT_REMOVEDIR);
  }
}

// What a signal that ends kavix must take away, in plain arrays, for the
// handler may not allocate.
struct Litter {
  int parent = -1;
  int folder = -1;
  char name[NAME_MAX + 1] = {};
};
Litter litter;
volatile std::sig_atomic_t litter_set = 0;
struct sigaction found[kSignalCount];  // what each signal did before
bool handled[kSignalCount] = {};

void TidyAndEnd(int signal) {
  if (litter_set != 0) {
    EmptyFolder(litter.folder);
    RemoveFolder(litter.parent, litter.name, litter.folder);
  }
  // What the signal did before, and it again.
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == signal) sigaction(signal, &found[i], nullptr);
  }
  raise(signal);
}

// The signals that would end kavix, blocked on this thread while it lives.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kSignals) sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_{};
};

// Handlers for the signals that would end kavix; one that kavix found
// ignored (nohup, a script's background job) stays ignored.
void InstallHandlers() {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (sigaction(kSignals[i], nullptr, &found[i]) != 0 || found[i].sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction tidy = {};
    tidy.sa_handler = TidyAndEnd;
    sigemptyset(&tidy.sa_mask);
    for (const int signal : kSignals) sigaddset(&tidy.sa_mask, signal);
    handled[i] = sigaction(kSignals[i], &tidy, nullptr) == 0;
  }
}

void RestoreHandlers() {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (handled[i]) sigaction(kSignals[i], &found[i], nullptr);
    handled[i] = false;
  }
}

bool ProcessIsGone(long id) {
  return id > 0 && kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

// Takes away the folders of kavix's own in `parent` that a kavix killed
// outright left: of this user, owner-only, their process gone, and their lock
// free (a kavix of another process-id space holds it while it runs).
void TakeAwayStaleFolders(int parent, const std::string& prefix) {
  std::vector<std::string> stale;
  ForEachEntry(parent, [&](const char* name) {
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return;
    char* end = nullptr;
    const long id = std::strtol(name + prefix.size(), &end, 10);
    if (end != name + prefix.size() && *end == '-' && ProcessIsGone(id)) stale.emplace_back(name);
  });
  for (const std::string& name : stale) {
    const UniqueFd folder(RetryOnInterrupt([&] {
      return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    struct stat info = {};
    if (!folder.IsOpen() || fstat(folder.Get(), &info) != 0 || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0 || flock(folder.Get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    EmptyFolder(folder.Get());
    RemoveFolder(parent, name.c_str(), folder.Get());
  }
}

std::string RandomSuffix() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
  return suffix;
}

// The name by which this process reaches what its descriptor `fd` is.
std::string ThroughDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool ReachesThroughDescriptor(int fd) {
  struct stat info = {};
  return fstatat(AT_FDCWD, ThroughDescriptor(fd).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

struct PrivateFolder::State {
  UniqueFd parent;   // the folder it is in
  UniqueFd folder;   // itself, locked while it lives
  UniqueFd home;     // the current folder it was made from, to go back to
  UniqueFd input;    // what the input's link leads to, while it is used
  std::string name;  // in `parent`
};

PrivateFolder::PrivateFolder(const std::string& beside) : state_(std::make_unique<State>()) {
  std::string parent;
  if (beside.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    parent = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  } else {
    parent = FolderToOpen(beside);
  }
  State& state = *state_;
  state.parent = UniqueFd(
      RetryOnInterrupt([&] { return open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!state.parent.IsOpen() && errno == EACCES) {
    // A folder that may be written but not read: no listing, nothing taken away.
    state.parent = UniqueFd(
        RetryOnInterrupt([&] { return open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  }
  state.home =
      UniqueFd(RetryOnInterrupt([] { return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  if (!state.parent.IsOpen() || !state.home.IsOpen()) {
    error_ = errno;
    return;
  }
  const std::string prefix = Prefix(!beside.empty());
  TakeAwayStaleFolders(state.parent.Get(), prefix);
  // A signal from here on comes once the handlers can take the folder away.
  const SignalsHeld held;
  const std::string own = prefix + std::to_string(getpid()) + "-";
  int made = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    state.name = own + RandomSuffix();
    made = mkdirat(state.parent.Get(), state.name.c_str(), 0700);
    if (made == 0 || errno != EEXIST) break;
  }
  if (made != 0) {
    error_ = errno;
    return;
  }
  state.folder = UniqueFd(RetryOnInterrupt([&] {
    return openat(state.parent.Get(), state.name.c_str(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }));
  struct stat info = {};
  // What stands under the name must be the folder just made: of this user,
  // and no one else's to enter (whatever the umask left of 0700).
  if (!state.folder.IsOpen() || fstat(state.folder.Get(), &info) != 0 || info.st_uid != geteuid() ||
      ((info.st_mode & 0777) != 0700 && fchmod(state.folder.Get(), 0700) != 0) ||
      flock(state.folder.Get(), LOCK_EX | LOCK_NB) != 0) {
    error_ = errno != 0 ? errno : EPERM;
    if (state.folder.IsOpen())
      RemoveFolder(state.parent.Get(), state.name.c_str(), state.folder.Get());
    state.folder.Reset();
    return;
  }
  litter.parent = state.parent.Get();
  litter.folder = state.folder.Get();
  std::memcpy(litter.name, state.name.c_str(), state.name.size() + 1);
  litter_set = 1;
  InstallHandlers();
}

PrivateFolder::~PrivateFolder() {
  State& state = *state_;
  if (!state.folder.IsOpen()) return;
  // A signal that comes meanwhile ends kavix afterwards, as it would have.
  const SignalsHeld held;
  if (litter_set != 0) {
    litter_set = 0;
    RestoreHandlers();
  }
  state.input.Reset();
  EmptyFolder(state.folder.Get());
  RemoveFolder(state.parent.Get(), state.name.c_str(), state.folder.Get());
}

int PrivateFolder::PlaceInput(const std::string& name, const std::string& input,
                              std::uint64_t most) {
  State& state = *state_;
  const int folder = state.folder.Get();
  if (input != "-") {
    // The input as it is now: the link leads to the file opened here, not
    // to whatever its path names by the time the plugin opens it.
    state.input =
        UniqueFd(RetryOnInterrupt([&] { return open(input.c_str(), O_PATH | O_CLOEXEC); }));
    if (!state.input.IsOpen()) return errno;
    if (ReachesThroughDescriptor(state.input.Get())) {
      return symlinkat(ThroughDescriptor(state.input.Get()).c_str(), folder, name.c_str()) == 0
                 ? 0
                 : errno;
    }
    // No /proc: the input's own path, made whole.
    std::vector<char> real(PATH_MAX + 1);
    if (realpath(input.c_str(), real.data()) == nullptr) return errno;
    return symlinkat(real.data(), folder, name.c_str()) == 0 ? 0 : errno;
  }
  if (StandardInputWasClosed()) return EBADF;
  // Unnamed where the system allows it, behind a link: a kavix killed
  // outright leaves no copy of the data.
  UniqueFd copy(
      RetryOnInterrupt([&] { return openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }));
  const bool unnamed = copy.IsOpen() && ReachesThroughDescriptor(copy.Get());
  if (!unnamed) {
    copy = UniqueFd(RetryOnInterrupt([&] {
      return openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    }));
  }
  if (!copy.IsOpen()) return errno;
  if (const int error = CopyAll(0, copy.Get(), most)) return error;
  if (!unnamed) return 0;
  if (symlinkat(ThroughDescriptor(copy.Get()).c_str(), folder, name.c_str()) != 0) return errno;
  state.input = std::move(copy);
  return 0;
}

PrivateFolder::Inside::Inside(const PrivateFolder& folder) : folder_(folder) {
  // A current folder of this thread's own: the process's stays where it is,
  // for every other thread.
  thread_local const bool own_context = unshare(CLONE_FS) == 0;
  const State& state = *folder.state_;
  if (own_context && fchdir(state.folder.Get()) == 0) {
    entered_ = true;
  } else {
    prefix_ = ThroughDescriptor(state.folder.Get()) + "/";
  }
}

PrivateFolder::Inside::~Inside() {
  if (entered_ && fchdir(folder_.state_->home.Get()) != 0) {
    // The folder kavix started in is gone for it; the private one must not
    // stay this thread's.
    chdir("/");
  }
}

int PrivateFolder::MoveOut(const std::string& name, const std::string& target, bool replace) const {
  const State& state = *state_;
  const std::string target_name(NamePart(target));
  struct stat info = {};
  if (fstatat(state.parent.Get(), target_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return kNotARegularFile;
    if (!replace) return EEXIST;
    // As the plain command does: a file of the caller's keeps its bits.
    if (S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        fchmodat(state.folder.Get(), name.c_str(), info.st_mode & 0777, 0) != 0) {
      return errno;
    }
  }
  return PutInPlace(state.folder.Get(), name.c_str(), state.parent.Get(), target_name.c_str(),
                    replace);
}

int PrivateFolder::CopyOut(const std::string& name, int fd) const {
  const UniqueFd file(RetryOnInterrupt([&] {
    return openat(state_->folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }));
  if (!file.IsOpen()) return errno;
  return CopyAll(file.Get(), fd);
}

}  // namespace kavix::host
