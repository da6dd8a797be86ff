// The folder where a call whose output goes to standard output (-c) or to
// -o FILE, or whose input is standard input, does its work: the plugin writes
// its output beside its input, so the input is put there under a name, and
// the output is moved or copied out of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kavix::host {

// What MoveOut says of a target that is no regular file (a FIFO, a device):
// it stays, with or without -f, as the plain command leaves it.
inline constexpr int kNotARegularFile = -2;

// A folder of kavix's own, owner-only, in `beside`'s folder (so that an
// output can be renamed from it into place) or, for an empty `beside`, in
// TMPDIR or /tmp (on Windows, the user's TEMP). It goes, with everything in
// it, when this goes, and when a signal that would end kavix comes first (on
// Windows: Ctrl+C, Ctrl+Break, a closed console); a signal that kavix found
// ignored stays ignored. On Linux everything is done through the folder's
// own descriptor, never by its name, so that nothing another user can rename
// or replace in the folder's parent is ever followed; a folder that a kavix
// killed outright left is taken away by the next one that works there.
class PrivateFolder {
 public:
  explicit PrivateFolder(const std::string& beside);
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  // 0 once made; else the errno of what failed.
  [[nodiscard]] int Error() const { return error_; }

  // `name` in the folder, standing for `input` (on Linux a link to the input
  // as opened now; on Windows a copy), or holding what standard input holds
  // (`input` "-"), of which more than `most` bytes fail with EFBIG, before
  // the copy takes more room than the call could ever use. 0 or the errno of
  // what failed.
  int PlaceInput(const std::string& name, const std::string& input, std::uint64_t most);

  // While it lives, on the thread that made it, the folder is where
  // Prefix() + name reaches `name` in it: the thread's own current folder
  // where the system gives a thread one (Prefix() then empty, so that the
  // plugin's lines name the bare file), else a path through the folder's
  // descriptor.
  class Inside {
   public:
    explicit Inside(const PrivateFolder& folder);
    ~Inside();
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    [[nodiscard]] const std::string& Prefix() const { return prefix_; }

   private:
    const PrivateFolder& folder_;
    std::string prefix_;
    bool entered_ = false;
  };

  // Moves `name` out to `target`, which this folder was made beside,
  // replacing what stands there only with `replace`, and then only a regular
  // file or a link; a file of the caller's that is replaced lends the new one
  // its permission bits. 0 or the errno of what failed (EEXIST: something
  // stands there; kNotARegularFile).
  [[nodiscard]] int MoveOut(const std::string& name, const std::string& target, bool replace) const;

  // Writes `name` to `fd`; 0 or the errno of what failed.
  [[nodiscard]] int CopyOut(const std::string& name, int fd) const;

 private:
  struct State;  // each system's own: descriptors on Linux, paths on Windows
  int error_ = 0;
  std::unique_ptr<State> state_;
};

}  // namespace kavix::host
