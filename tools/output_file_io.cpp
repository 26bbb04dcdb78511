// What OutputFile does alike on every system, once its file is open: the
// writes, and the commit that puts the finished file on the disk before the
// system's part gives it its name.
#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output_file.h"

namespace wqmd::cli {
namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Fail(std::string* error, const std::string& what, int savedErrno) {
  *error = "cannot write " + shown_ + ": " + what + (savedErrno != 0 ? std::string(std::strerror(savedErrno)) : "");
  return false;
}

bool OutputFile::Write(const void* data, size_t size, std::string* error) {
  if (fd_ < 0) return Fail(error, "it is not open", 0);
  if (!WriteAll(fd_, static_cast<const uint8_t*>(data), size)) return Fail(error, "", errno);
  return true;
}

bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t size, std::string* error) {
  if (fd_ < 0 || !seekable_) return Fail(error, "it cannot be written at an offset", 0);
  const off_t position = lseek(fd_, 0, SEEK_CUR);
  if (position < 0 || lseek(fd_, static_cast<off_t>(start_ + offset), SEEK_SET) < 0) return Fail(error, "", errno);
  const bool ok = WriteAll(fd_, static_cast<const uint8_t*>(data), size);
  const int saved = errno;
  if (lseek(fd_, position, SEEK_SET) < 0 || !ok) return Fail(error, "", ok ? errno : saved);
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (fd_ < 0) return Fail(error, "it is not open", 0);
  if (!ownsFd_) {
    fd_ = -1;
    return true;
  }
  if (InPlace()) {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return Fail(error, "", errno);
    return true;
  }
  // The bytes are on the disk before the file takes the name, so that a
  // crash leaves the old file or the whole new one.
#ifdef _WIN32
  const bool synced = _commit(fd_) == 0;
#else
  const bool synced = fsync(fd_) == 0;
#endif
  if (!synced) {
    const int saved = errno;
    Abandon();
    return Fail(error, "", saved);
  }
  if (TakeName(error)) return true;
  Abandon();
  return false;
}

void OutputFile::Abandon() {
  if (fd_ >= 0 && ownsFd_) close(fd_);
  fd_ = -1;
  anonymous_ = false;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace wqmd::cli
