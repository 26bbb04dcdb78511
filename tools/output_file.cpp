#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the user may replace the regular file at target (st): one they
// could not open for writing only with force, and in a sticky directory
// never one of another owner.  Answers false with a sentence in error.
bool MayReplace(const std::string& shown, const std::string& target, const struct stat& st, ReadOnlyFile readOnly,
                std::string* error) {
  struct stat dir;
  if (stat(DirectoryOf(target).c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 && st.st_uid != geteuid()) {
    *error = "cannot write " + shown + ": " + std::strerror(EPERM) + " (another user's file in a sticky directory)";
    return false;
  }
  if (readOnly != ReadOnlyFile::kReplace && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    const int saved = errno;
    const bool sayForce = saved == EACCES && readOnly == ReadOnlyFile::kRefuseNamingForce;
    *error = "cannot write " + shown + ": " + std::strerror(saved) + (sayForce ? " (-f replaces it)" : "");
    return false;
  }
  return true;
}

// A file without a name in the target's directory, which takes one only
// when it is whole; -1 where the system or the file system has none, or
// where it could not be named later (no /proc to reach it by).
int OpenAnonymous(const std::string& target, mode_t mode) {
#ifdef O_TMPFILE
  const int fd = open(DirectoryOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  if (access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
#else
  (void)target;
  (void)mode;
  return -1;
#endif
}

// Gives the anonymous file fd a fresh name beside target; the name in
// *name, or false with errno set.
bool NameAnonymous(int fd, const std::string& target, std::string* name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  static unsigned counter = 0;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%u.%u", static_cast<unsigned>(getpid()), counter++);
    *name = target + suffix;
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name->c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) break;
  }
  name->clear();
  return false;
}

// While the new file has a name of its own, Ctrl-C, SIGTERM or SIGHUP wait
// until it has the target's, so that it is never left behind.
class StopsHeld {
 public:
  StopsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, &saved_);
  }
  ~StopsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  StopsHeld(const StopsHeld&) = delete;
  StopsHeld& operator=(const StopsHeld&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

bool OutputFile::TakeName(std::string* error) {
  StopsHeld held;
  if (anonymous_) {
    if (!NameAnonymous(fd_, target_, &temporary_)) return Fail(error, "", errno);
    anonymous_ = false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return Fail(error, "", errno);
  if (rename(temporary_.c_str(), target_.c_str()) != 0) return Fail(error, "", errno);
  temporary_.clear();
  // The new name is on the disk too.
  const int dir = open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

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

bool OutputFile::Open(const std::string& path, const std::vector<FileId>& inputs, std::string* error,
                      ReadOnlyFile readOnly) {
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
  if (exists) {
    if (!MayReplace(shown_, target_, st, readOnly, error)) return false;
  }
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
  fd_ = OpenAnonymous(target_, mode);
  anonymous_ = fd_ >= 0;
  if (!anonymous_) {
    temporary_ = target_ + ".XXXXXX";
    fd_ = mkstemp(temporary_.data());
    if (fd_ < 0) {
      temporary_.clear();
      return Fail(error, "", errno);
    }
  }
  ownsFd_ = true;
  seekable_ = true;
  start_ = 0;
  // And its owner and group where the user may give them (the owner only
  // root), before the mode (a change of owner clears set-user-ID).
  if (exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
    if (fchown(fd_, st.st_uid, st.st_gid) != 0 && fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // The new file is the user's own, as cp's would be.
    }
  }
  fchmod(fd_, mode);
  return true;
}

bool WriteWholeOutput(const std::string& path, const std::vector<FileId>& inputs, const std::vector<uint8_t>& bytes,
                      std::string* error, bool force) {
  // While a temporary file exists, Ctrl-C or SIGTERM waits the moment the
  // write takes, so that it never leaves the file behind; it takes effect
  // once the file is in place.  An output written in place (a FIFO waiting
  // for its reader, say) can be interrupted at any time.  (An anonymous
  // file needs none of this, but which one Open makes is its own affair.)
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
    ok = out.Open(path, inputs, error, force ? ReadOnlyFile::kReplace : ReadOnlyFile::kRefuseNamingForce) &&
         out.Write(bytes.data(), bytes.size(), error) && out.Commit(error);
  }
  if (!inPlace) sigprocmask(SIG_SETMASK, &saved, nullptr);
  return ok;
}

}  // namespace wqmd::cli
