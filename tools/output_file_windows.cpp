// The Windows form of output_file.cpp: the same rules, with the file's
// volume and index for its identity, the read-only attribute for the mode,
// and a temporary file beside the target moved over it
// (output_file_io.cpp does the writes).
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output_file.h"

namespace wqmd::cli {
namespace {

// An invalid handle or a failed query gives an id with known false. The two 32-bit index halves
// are joined into one number: high 1 and low 2 give 0x100000002.
FileId IdOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return {};
  return {true, info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// The handle asks for no read or write access and shares everything, so a file that another
// program holds open can still be identified. The backup flag lets a directory be opened too.
FileId IdOfPath(const std::string& path) {
  HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  const FileId id = IdOfHandle(handle);
  CloseHandle(handle);
  return id;
}

// The descriptor keeps ownership of the handle, so nothing is closed here.
FileId IdOfFd(int fd) { return IdOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd))); }

// An id that is not known matches nothing, on either side; otherwise two failed lookups, both
// zero, would count as the same file.
bool SameFile(const FileId& id, const std::vector<FileId>& inputs) {
  if (!id.known) return false;
  for (const FileId& input : inputs) {
    if (input.known && input.device == id.device && input.inode == id.inode) return true;
  }
  return false;
}

}  // namespace

// Commit calls this once the bytes are synced. On failure temporary_ still holds the name, so the
// Abandon that follows in Commit removes the file.
bool OutputFile::TakeName(std::string* error) {
  const int fd = fd_;
  // Forgotten before the close, so that Abandon cannot close the same descriptor a second time.
  fd_ = -1;
  if (_close(fd) != 0) return Fail(error, "", errno);
  // A read-only file is replaced only with force (Open checked): it loses
  // the attribute for the move and the new file gets it back.
  const DWORD attributes = GetFileAttributesA(target_.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing target would
  // look read-only.
  const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly) SetFileAttributesA(target_.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // The error is read before the attributes are put back, since that call may overwrite it.
    const int saved = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    if (readOnly) SetFileAttributesA(target_.c_str(), attributes);
    return Fail(error, "", saved);
  }
  // The temporary name no longer exists; clearing it keeps Abandon from unlinking that path.
  temporary_.clear();
  // The attributes are read again, so the new file keeps its own and gains just the read-only bit.
  if (readOnly) SetFileAttributesA(target_.c_str(), GetFileAttributesA(target_.c_str()) | FILE_ATTRIBUTE_READONLY);
  return true;
}

FileId IdOfInput(const std::string& path) { return path == "-" ? IdOfFd(0) : IdOfPath(path); }

bool DefaultNameFree(const std::string& path, bool force, std::string* error) {
  if (force || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  *error = path + " exists; name the output with -o, or give -f to replace it";
  return false;
}

// Leaves one of three states: standard output, borrowed; a device or pipe, owned and written in
// place; or a new temporary file, owned and seekable. Anything held from an earlier Open is
// abandoned first.
bool OutputFile::Open(const std::string& path, const std::vector<FileId>& inputs, std::string* error,
                      ReadOnlyFile readOnly) {
  Abandon();
  shown_ = path == "-" ? "standard output" : path;
  if (path == "-") {
    if (SameFile(IdOfFd(1), inputs)) {
      *error = "standard output is the input; the output would destroy it";
      return false;
    }
    // Text still buffered by stdio must go out before the raw writes, and binary mode stops each
    // 0x0A byte from becoming two bytes.
    std::fflush(stdout);
    _setmode(1, _O_BINARY);
    fd_ = 1;
    ownsFd_ = false;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(1));
    const __int64 at = _lseeki64(1, 0, SEEK_CUR);
    // A redirected file may not stand at its beginning: if it stands at byte 500, WriteAt with
    // offset 4 writes at byte 504.
    seekable_ = GetFileType(handle) == FILE_TYPE_DISK && at >= 0;
    start_ = seekable_ ? static_cast<uint64_t>(at) : 0;
    return true;
  }
  target_ = path;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && SameFile(IdOfPath(path), inputs)) {
    *error = path + " is the input; the output would destroy it";
    return false;
  }
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Fail(error, "", EISDIR);
  if (exists) {
    // A device (NUL, CON, a port) or a pipe is written in place; it is
    // never replaced.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
      // On success the descriptor owns the handle, and closing the one closes the other; the
      // handle is closed directly just when this call fails.
      fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
      if (fd_ < 0) {
        CloseHandle(handle);
        return Fail(error, "", EBADF);
      }
      ownsFd_ = true;
      seekable_ = false;
      return true;
    }
    // For a disk file the handle was a probe that changed no contents. It is closed here so that
    // it cannot hinder the later move.
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (readOnly != ReadOnlyFile::kReplace && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      *error = "cannot write " + shown_ + ": " + std::strerror(EACCES) +
               (readOnly == ReadOnlyFile::kRefuseNamingForce ? " (-f replaces it)" : "");
      return false;
    }
  }
  // A new file beside the target, which takes the name when it is whole.
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    // The template is rebuilt for each attempt because _mktemp_s overwrites its X's. _O_EXCL makes
    // the open fail if another process took the name first, and then a new name is tried.
    temporary_ = target_ + ".XXXXXX";
    if (_mktemp_s(temporary_.data(), temporary_.size() + 1) != 0) break;
    if (_sopen_s(&fd_, temporary_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYWR,
                 _S_IREAD | _S_IWRITE) != 0) {
      fd_ = -1;
      if (errno != EEXIST) break;
    }
  }
  if (fd_ < 0) {
    const int saved = errno;
    // The name was not created by this object and may be another's file, so it is forgotten before
    // Abandon could unlink it.
    temporary_.clear();
    return Fail(error, "", saved);
  }
  ownsFd_ = true;
  seekable_ = true;
  start_ = 0;
  return true;
}

// The chain stops at the first failure, and the destructor of out then abandons what was written.
// Empty bytes still commit, giving an empty file.
bool WriteWholeOutput(const std::string& path, const std::vector<FileId>& inputs, const std::vector<uint8_t>& bytes,
                      std::string* error, bool force) {
  OutputFile out;
  return out.Open(path, inputs, error, force ? ReadOnlyFile::kReplace : ReadOnlyFile::kRefuseNamingForce) &&
       out.Write(bytes.data(), bytes.size(), error) && out.Commit(error);
}

}  // namespace wqmd::cli
