// Writing a file so that a failure never leaves a damaged one behind.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/file.h"

namespace kavix {

// Writes into a new temporary file beside the target and puts it in the
// target's place only once everything is written and closed. Until Commit()
// succeeds, whatever stands under the target name stays as it was, and a
// temporary file that is not committed is removed when this object goes away.
// A crash of the process leaves the target whole, old or new. On Linux the
// temporary file has no name until it is complete (O_TMPFILE), so a process
// killed while writing leaves nothing behind; where the file system has no
// unnamed files, and on Windows, it is a ".kavix-*.tmp" beside the target
// (hidden on Linux by its dot; on Windows a plain file), which only a death before Commit() or the
// destructor leaves. Nothing is synced to disk: after a power cut the new file may be lost, as with
// `sed -i`.
//
// What replaces what:
// - A regular file under the target name is replaced by a new file (a new
//   inode) owned by the caller, with the caller's group. Of the old file only
//   its permission bits (0777) are kept, and only when the caller (its
//   effective user) owns it: another user's file, planted where others may
//   write, counts as no file. Setuid, setgid and sticky bits never carry
//   over, nor owner, ACLs or extended attributes.
// - A symbolic link under the target name is itself replaced, never written
//   through: a planted link cannot send a privileged caller's output elsewhere.
//   The new file gets the permissions of one that did not exist.
// - Where nothing stands, the new file gets 0666 less the umask.
// - The temporary file is owner-only until all data is in it; it gets its
//   final permission bits just before it is named, so it never grants anyone
//   more than the file it replaces. Where the file system cannot change
//   modes (ENOSYS, EOPNOTSUPP, ENOTSUP), or where every file shows the
//   mount's owner and a mode change is refused even for a file this call
//   made (EPERM: FAT, exFAT or NTFS mounted by another user), the output
//   stays as it was created: owner-only.
class ReplacingFile {
 public:
  // Refuses (IsOpen() false) where opening the target itself for writing
  // would fail: a missing folder, a folder that may not be written, a target
  // that is no file (a folder, a FIFO, a device) or that may not be written.
  ReplacingFile(const std::string& target, FileMode mode);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  [[nodiscard]] bool IsOpen() const;

  // Appends `data`; false when it could not all be written. Only while open.
  bool Write(std::string_view data);

  // Closes the file, gives it its final permissions and renames it over the
  // target. False on any failure, in which case the target keeps its old
  // content. Only while open, and once: the object is closed afterwards.
  bool Commit();

  // What each system's half keeps: its descriptors, names and modes.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kavix
