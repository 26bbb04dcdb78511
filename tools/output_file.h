// Where a command writes, without destroying what it should not: never over
// its own input (whichever path names it: the device and inode decide), and
// a regular file replaced only through a new file that takes its name once
// it is whole and on the disk, so that a failed or interrupted write leaves
// the old file whole.  The new file is anonymous where the system has such
// files (Linux's O_TMPFILE), so that even a kill leaves nothing behind;
// elsewhere it is a temporary file beside the target.  A file the user could
// not open for writing is replaced only with force (as cp -f does), in a
// sticky directory never one of another owner, and the new file keeps the
// mode (and where it may, the owner) of the one it replaces.  Anything that
// is not a regular file (a device, a FIFO, standard output) is written in
// place, never replaced.  A symlink is followed: its target is written
// (POSIX; on Windows a path names the file itself).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wqmd::cli {

// The identity of a file a command reads; empty when it is not known.
struct FileId {
  bool known = false;
  uint64_t device = 0;  // the device, or on Windows the volume's serial number
  uint64_t inode = 0;   // the inode, or on Windows the file index
};
// Of a path ("-" for standard input), following symlinks.
FileId IdOfInput(const std::string& path);

// Whether a default output name may be written: it must not exist yet, or
// force (-f) must allow replacing it.  Answers false with a sentence in
// error, naming the option that allows it.
bool DefaultNameFree(const std::string& path, bool force, std::string* error);

// What Open does with a regular file the user could not open for writing.
enum class ReadOnlyFile {
  kRefuse,            // refuse it
  kRefuseNamingForce, // refuse it, saying that -f replaces it
  kReplace,           // replace it (-f), where the directory allows
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // a file not committed is abandoned
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens path ("-" for standard output) for writing, refusing it when it is
  // one of the inputs, and a file the user may not write as readOnly says.
  bool Open(const std::string& path, const std::vector<FileId>& inputs, std::string* error,
            ReadOnlyFile readOnly = ReadOnlyFile::kRefuse);
  bool Write(const void* data, size_t size, std::string* error);
  // Writes at an offset from the start; only where Seekable().
  bool WriteAt(uint64_t offset, const void* data, size_t size, std::string* error);
  // A regular file is being written (a temporary one, or standard output
  // redirected to a file), which can be written at any offset.
  bool Seekable() const { return seekable_; }
  // Written in place (standard output, a device, a FIFO): what was written
  // stays written even when the output is abandoned.
  bool InPlace() const { return fd_ >= 0 && temporary_.empty() && !anonymous_; }
  // Finishes the file: its bytes go to the disk, then it takes the name.
  bool Commit(std::string* error);
  // Gives the output up: a temporary file is removed; what was written in
  // place stays written.
  void Abandon();
  // The name shown in messages ("standard output" for "-").
  const std::string& shown() const { return shown_; }

 private:
  bool Fail(std::string* error, const std::string& what, int savedErrno);
  // The system's part of Commit for a file that takes a name, once its bytes
  // are on the disk: it closes the file and gives it the target's name.
  bool TakeName(std::string* error);

  std::string shown_;
  std::string target_;     // the file that takes the name (a symlink's target)
  std::string temporary_;  // the temporary file's name, while it has one
  bool anonymous_ = false; // the file has no name yet (O_TMPFILE)
  int fd_ = -1;
  bool ownsFd_ = false;
  bool seekable_ = false;
  uint64_t start_ = 0;     // where the output began in a file given as standard output
};

// Writes a whole output in one go: a file the user may not write is replaced
// with force (-f), else refused with a word about -f.
bool WriteWholeOutput(const std::string& path, const std::vector<FileId>& inputs, const std::vector<uint8_t>& bytes,
                      std::string* error, bool force = false);

}  // namespace wqmd::cli
