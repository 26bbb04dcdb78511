#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wqmd::cli {
namespace {

bool SameFile(const struct stat& st, const std::vector<FileId>& inputs) {
  for (const FileId& input : inputs) {
    if (input.known && input.device == st.st_dev && input.inode == st.st_ino) return true;
  }
  return false;
}

// The path a write to path lands on: symlinks followed, also to a target
// that does not exist yet (a dangling link names the file to create).
bool ResolveTarget(const std::string& path, std::string* target, std::string* error) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = current;
      return true;
    }
    char link[PATH_MAX];
    const ssize_t n = readlink(current.c_str(), link, sizeof link - 1);
    if (n < 0) {
      *error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    link[n] = '\0';
    if (link[0] == '/') {
      current = link;
    } else {
      const size_t slash = current.find_last_of('/');
      current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + link;
    }
  }
  *error = "cannot write " + path + ": " + std::strerror(ELOOP);
  return false;
}

}  // namespace

bool ReplaceWith(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

FileId IdOfInput(const std::string& path) {
  struct stat st;
  const int result = path == "-" ? fstat(STDIN_FILENO, &st) : stat(path.c_str(), &st);
  if (result != 0) return {};
  return {true, st.st_dev, st.st_ino};
}

bool DefaultNameFree(const std::string& path, bool force, std::string* error) {
  struct stat st;
  if (force || lstat(path.c_str(), &st) != 0) return true;
  *error = path + " exists; name the output with -o, or give -f to replace it";
  return false;
}

bool OutputFile::Open(const std::string& path, const std::vector<FileId>& inputs, std::string* error) {
  Abandon();
  shown_ = path == "-" ? "standard output" : path;
  struct stat st;
  if (path == "-") {
    if (fstat(STDOUT_FILENO, &st) == 0 && SameFile(st, inputs)) {
      *error = "standard output is the input; the output would destroy it";
      return false;
    }
    fd_ = STDOUT_FILENO;
    ownsFd_ = false;
    // Standard output redirected to a file can take the header written last
    // (not one opened to append, where every write lands at the end).
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    const int flags = fcntl(fd_, F_GETFL);
    seekable_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && at >= 0 && flags >= 0 && (flags & O_APPEND) == 0;
    start_ = seekable_ ? static_cast<uint64_t>(at) : 0;
    return true;
  }
  if (!ResolveTarget(path, &target_, error)) return false;
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && SameFile(st, inputs)) {
    *error = path + " is the input; the output would destroy it";
    return false;
  }
  if (exists && S_ISDIR(st.st_mode)) return Fail(error, "", EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    if (S_ISSOCK(st.st_mode)) return Fail(error, "it is a socket", 0);
    // A device or a FIFO is written in place; it is never replaced.
    fd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return Fail(error, "", errno);
    ownsFd_ = true;
    seekable_ = false;
    return true;
  }
  temporary_ = target_ + ".XXXXXX";
  fd_ = mkstemp(temporary_.data());
  if (fd_ < 0) {
    temporary_.clear();
    return Fail(error, "", errno);
  }
  ownsFd_ = true;
  seekable_ = true;
  start_ = 0;
  // The file keeps the mode of the one it replaces; a new one gets the
  // usual mode under the umask.
  mode_t mode = 0;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd_, mode);
  return true;
}

bool WriteWholeOutput(const std::string& path, const std::vector<FileId>& inputs, const std::vector<uint8_t>& bytes,
                      std::string* error) {
  // While a temporary file exists, Ctrl-C or SIGTERM waits the moment the
  // write takes, so that it never leaves the file behind; it takes effect
  // once the file is in place.  An output written in place (a FIFO waiting
  // for its reader, say) can be interrupted at any time.
  std::string target;
  struct stat st;
  const bool inPlace = path == "-" || (ResolveTarget(path, &target, error) && stat(target.c_str(), &st) == 0 &&
                                       !S_ISREG(st.st_mode));
  sigset_t stops;
  sigset_t saved;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  if (!inPlace) sigprocmask(SIG_BLOCK, &stops, &saved);
  bool ok = false;
  {
    OutputFile out;
    ok = out.Open(path, inputs, error) && out.Write(bytes.data(), bytes.size(), error) && out.Commit(error);
  }
  if (!inPlace) sigprocmask(SIG_SETMASK, &saved, nullptr);
  return ok;
}

}  // namespace wqmd::cli
