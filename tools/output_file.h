// Where a command writes, without destroying what it should not: never over
// its own input (whichever path names it: the device and inode decide), a
// regular file replaced only through a temporary file renamed over it, so
// that a failed or interrupted write leaves the old file whole, and anything
// that is not a regular file (a device, a FIFO, standard output) written in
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

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // a file not committed is abandoned
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens path ("-" for standard output) for writing, refusing it when it is
  // one of the inputs.
  bool Open(const std::string& path, const std::vector<FileId>& inputs, std::string* error);
  bool Write(const void* data, size_t size, std::string* error);
  // Writes at an offset from the start; only where Seekable().
  bool WriteAt(uint64_t offset, const void* data, size_t size, std::string* error);
  // A regular file is being written (a temporary one, or standard output
  // redirected to a file), which can be written at any offset.
  bool Seekable() const { return seekable_; }
  // Written in place (standard output, a device, a FIFO): what was written
  // stays written even when the output is abandoned.
  bool InPlace() const { return fd_ >= 0 && temporary_.empty(); }
  // Finishes the file: the temporary file takes the name.
  bool Commit(std::string* error);
  // Gives the output up: a temporary file is removed; what was written in
  // place stays written.
  void Abandon();
  // The name shown in messages ("standard output" for "-").
  const std::string& shown() const { return shown_; }

 private:
  bool Fail(std::string* error, const std::string& what, int savedErrno);

  std::string shown_;
  std::string target_;     // the file that takes the name (a symlink's target)
  std::string temporary_;  // empty when writing in place
  int fd_ = -1;
  bool ownsFd_ = false;
  bool seekable_ = false;
  uint64_t start_ = 0;     // where the output began in a file given as standard output
};

// Gives the file at from the name to, replacing what is there; false (with
// errno set) when it cannot.  The system's own part of Commit.
bool ReplaceWith(const std::string& from, const std::string& to);

// Writes a whole output in one go.
bool WriteWholeOutput(const std::string& path, const std::vector<FileId>& inputs, const std::vector<uint8_t>& bytes,
                      std::string* error);

}  // namespace wqmd::cli
