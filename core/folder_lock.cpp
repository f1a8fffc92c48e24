#include "folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "paths.h"

namespace velmo {

FolderLock::~FolderLock() { release(); }

FolderLock::FolderLock(FolderLock&& other) noexcept
    : folderFd_(std::exchange(other.folderFd_, -1)), fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        release();
        folderFd_ = std::exchange(other.folderFd_, -1);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void FolderLock::release() {
    // Closing the only descriptor of the open file ends its flock.
    if (fd_ >= 0) ::close(fd_);
    if (folderFd_ >= 0) ::close(folderFd_);
    fd_ = -1;
    folderFd_ = -1;
}

namespace {

// Never waits. Locked, InUse or Failed; `fd` is closed unless Locked.
FolderLockResult lockOrClose(int fd, FolderAccess access) {
    const int operation = (access == FolderAccess::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int r;
    while ((r = ::flock(fd, operation)) != 0 && errno == EINTR) {}
    if (r == 0) return FolderLockResult::Locked;
    const bool inUse = errno == EWOULDBLOCK;
    ::close(fd);
    return inUse ? FolderLockResult::InUse : FolderLockResult::Failed;
}

}  // namespace

FolderLockResult FolderLock::acquire(const std::string& startDir, FolderAccess access) {
    release();
    const int folder = ::open(startDir.empty() ? "." : startDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return FolderLockResult::Failed;
    if (const FolderLockResult r = lockOrClose(folder, access); r != FolderLockResult::Locked) return r;
    folderFd_ = folder;
    // The file itself stays: removing it while another process waits on its
    // descriptor would let a third one lock a new file of the same name.
    // O_NONBLOCK: a FIFO planted under the name must not stall the open.
    const std::string path = resolvePath(startDir, kFolderLockName);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);  // flock needs no write access
    if (fd < 0) {
        // Anything planted under the name (a link, a FIFO that does not open)
        // is refused as before: the folder is not in a state to work in.
        release();
        return FolderLockResult::Failed;
    }
    if (const FolderLockResult r = lockOrClose(fd, access); r != FolderLockResult::Locked) {
        release();
        return r;
    }
    fd_ = fd;
    return FolderLockResult::Locked;
}

}  // namespace velmo
