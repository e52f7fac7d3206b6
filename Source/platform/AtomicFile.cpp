/*
 * Creates, replaces, moves and locks files so that other processes do not meet half-finished
 * results. Replacing writes a temporary file beside the target, syncs it, renames it over the
 * target and then syncs the folder. Publishing moves a file only where the target name is still
 * free. Locks belong to open descriptors and end when these are closed. Failure texts come from
 * errno, so they are built before any clean-up call can change it.
 */
#include "platform/AtomicFile.h"

#include "platform/SecureRandom.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
 // For C library headers that do not define this renameat2 flag.
 #define RENAME_NOREPLACE (1 << 0)
#endif

namespace vorel::platform
{
namespace
{
std::string pathOf (const juce::File& f) { return f.getFullPathName().toStdString(); }

juce::String errnoText() { return juce::String::fromUTF8 (std::strerror (errno)); }

} // namespace

// Goes on after short writes: if 6 of 10 bytes were taken, the next call writes the other 4. On
// failure errno tells why, and part of the data may already be written.
bool writeAll (int fd, const void* data, size_t size)
{
    auto* p = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto n = ::write (fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // write() sets no error when it returns 0, so the message would otherwise show a stale
            // one.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<size_t> (n);
    }
    return true;
}

bool pathExists (const juce::File& f)
{
    // lstat looks at the entry itself, so a link that leads nowhere still counts as existing.
    struct stat st {};
    return ::lstat (pathOf (f).c_str(), &st) == 0;
}

juce::int64 modificationTimeNs (const juce::File& f)
{
    struct stat st {};
    if (::stat (pathOf (f).c_str(), &st) != 0)
        return -1;
    return (juce::int64) st.st_mtim.tv_sec * 1000000000LL + (juce::int64) st.st_mtim.tv_nsec;
}

juce::int64 modificationTimeMs (const juce::File& f)
{
    const auto ns = modificationTimeNs (f);
    // Every negative time, one before 1970 included, comes back as -1.
    return ns < 0 ? -1 : ns / 1000000LL;
}

juce::File childFile (const juce::File& folder, const juce::String& name)
{
    // Joined as text: getChildFile would read a name that starts with "/" or "~" as an absolute
    // path.
    return juce::File (folder.getFullPathName() + "/" + name);
}

juce::File siblingFile (const juce::File& file, const juce::String& name)
{
    return childFile (file.getParentDirectory(), name);
}

int createExclusive (const juce::File& f, int mode)
{
    // Fails when the name exists, even as a dangling link. The umask may narrow the mode, and the
    // caller must close the descriptor.
    return ::open (pathOf (f).c_str(), O_CREAT | O_EXCL | O_CLOEXEC | O_WRONLY, mode);
}

bool syncPath (const juce::File& f)
{
    // Reading is enough for fsync, and a folder cannot be opened for writing.
    const int fd = ::open (pathOf (f).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync (fd) == 0;
    ::close (fd);
    return ok;
}

juce::Result replaceFileWithData (const juce::File& linkOrTarget, const void* data, size_t size)
{
    // Renaming onto a link would replace the link itself, so the file it leads to is replaced
    // instead.
    const auto target = replacementTarget (linkOrTarget);
    if (target == juce::File())
        return juce::Result::fail ("Cannot write " + linkOrTarget.getFullPathName() + ": the link leads nowhere");
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory())
        return juce::Result::fail ("Cannot create folder " + folder.getFullPathName());

    juce::File temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        const auto suffix = randomHex (8);
        if (suffix.empty())
            break;
        // In the target's own folder, because rename does not work across file systems.
        temp = folder.getChildFile ("." + target.getFileName() + "." + juce::String (suffix) + ".tmp");
        fd = createExclusive (temp, 0600);
    }
    if (fd < 0)
        return juce::Result::fail ("Cannot create a temporary file in " + folder.getFullPathName());

    // Synced before the rename; otherwise a power loss could leave the target's name on incomplete
    // data.
    bool ok = writeAll (fd, data, size) && ::fsync (fd) == 0;
    struct stat st {};
    // An existing target passes on its mode bits; a new file keeps 0600.
    if (ok && ::stat (pathOf (target).c_str(), &st) == 0)
        ::fchmod (fd, st.st_mode & 07777);
    // close() comes first in the expression so that it also runs after a failed write; it can
    // report a late write error itself.
    ok = (::close (fd) == 0) && ok;
    if (ok)
        ok = ::rename (pathOf (temp).c_str(), pathOf (target).c_str()) == 0;
    if (! ok)
    {
        // Built before unlink(), which could overwrite errno.
        const auto failed = juce::Result::fail ("Cannot write " + target.getFullPathName() + ": " + errnoText());
        ::unlink (pathOf (temp).c_str());
        return failed;
    }
    // Makes the rename itself durable. Its result is ignored, as the new file is already in place.
    syncPath (folder);
    return juce::Result::ok();
}

juce::Result replaceFileWithText (const juce::File& target, const juce::String& text)
{
    const auto utf8 = text.toStdString();
    return replaceFileWithData (target, utf8.data(), utf8.size());
}

bool replaceFileWith (const juce::File& source, const juce::File& target)
{
    // Does not sync the source's data, which is the caller's part. Both paths must be on one file
    // system, and a target that is a link is itself replaced.
    if (::rename (pathOf (source).c_str(), pathOf (target).c_str()) != 0)
        return false;
    syncPath (target.getParentDirectory());
    return true;
}

juce::File replacementTarget (const juce::File& target)
{
    struct stat st {};
    // A missing target is returned as it is, so new files can be created; only a link that cannot
    // be resolved gives an empty File.
    if (::lstat (pathOf (target).c_str(), &st) != 0 || ! S_ISLNK (st.st_mode))
        return target;
    char* resolved = ::realpath (pathOf (target).c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    const juce::File file (juce::String::fromUTF8 (resolved));
    std::free (resolved);
    return file;
}

bool copyPermissionBits (const juce::File& model, const juce::File& file)
{
    struct stat st {};
    // Without a readable model there is nothing to copy, which counts as success.
    if (::stat (pathOf (model).c_str(), &st) != 0)
        return true;
    return ::chmod (pathOf (file).c_str(), st.st_mode & 07777) == 0;
}

int lockPath (const juce::File& path, bool wait)
{
    const auto name = pathOf (path);
    // The entry must exist already. O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a named pipe
    // from blocking the open. The caller holds the lock until it closes the returned descriptor.
    const int fd = ::open (name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    while (::flock (fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0)
    {
        // Without waiting, a lock held elsewhere also ends here with -1.
        if (errno != EINTR)
        {
            ::close (fd);
            return -1;
        }
    }
    // Whoever removed or replaced the entry before we held it owned it; this lock guards nothing.
    struct stat opened {}, now {};
    if (::fstat (fd, &opened) != 0 || ::lstat (name.c_str(), &now) != 0 || opened.st_dev != now.st_dev
        || opened.st_ino != now.st_ino || opened.st_nlink == 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

bool isOwnEntry (const juce::File& path, bool folder)
{
    struct stat st {};
    // Because of lstat, a link is refused even when it leads to the user's own file or folder.
    return ::lstat (pathOf (path).c_str(), &st) == 0 && st.st_uid == ::getuid()
           && (folder ? S_ISDIR (st.st_mode) : S_ISREG (st.st_mode));
}

juce::Result publishWithoutReplacing (const juce::File& source, const juce::File& target, bool syncFolder)
{
    const auto from = pathOf (source);
    const auto to = pathOf (target);
    // The kernel checks and moves in one step, so no other process can create the target in
    // between.
    if (::syscall (SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    {
        if (syncFolder)
            syncPath (target.getParentDirectory());
        return juce::Result::ok();
    }
    if (errno == EEXIST)
        return juce::Result::fail ("File already exists: " + target.getFullPathName());
    // Only these errors lead to the fallback, where both names lead to the same file until the
    // source is unlinked. link() refuses folders, so a folder can be moved only by the call above.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return juce::Result::fail ("Cannot move " + source.getFullPathName() + ": " + errnoText());
    // The file system refuses the flag: link() fails when the target exists.
    if (::link (from.c_str(), to.c_str()) != 0)
    {
    {
        return juce::Result::fail (errno == EEXIST ? "File already exists: " + target.getFullPathName()
                                                   : "Cannot move " + source.getFullPathName() + ": " + errnoText());
    }
    }
    ::unlink (from.c_str());
    if (syncFolder)
        syncPath (target.getParentDirectory());
    return juce::Result::ok();
}

juce::File createExclusiveFolder (const juce::File& parent, const juce::String& prefix, juce::String* error)
{
    const auto hex = randomHex (16);
    if (hex.empty())
    {
        if (error != nullptr)
            *error = "The system random source failed";
        return {};
    }
    const auto folder = parent.getChildFile (prefix + juce::String (hex));
    // mkdir fails on an existing name, so success means that this call made the folder. There is
    // one attempt, and the parent must exist.
    if (::mkdir (pathOf (folder).c_str(), 0700) != 0)
    {
        if (error != nullptr)
            *error = "Cannot create folder " + folder.getFullPathName() + ": " + errnoText();
        return {};
    }
    return folder;
}

SiblingFileLock::SiblingFileLock (const juce::File& file)
{
    const auto lockFile = file.getSiblingFile (file.getFileName() + ".lock");
    lockFile.getParentDirectory().createDirectory();
    // A separate file carries the lock because replacing the guarded file gives it a new inode,
    // and a lock on the old one would no longer exclude anyone.
    fd = ::open (pathOf (lockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    while (::flock (fd, LOCK_EX) != 0)
    {
        if (errno != EINTR)
        {
            ::close (fd);
            // A negative fd means that no lock is held, and the destructor then does nothing.
            fd = -1;
            return;
        }
    }
}

// The lock file stays on disk: were it removed, one process could lock the old file while another
// locked a new one of the same name.
SiblingFileLock::~SiblingFileLock()
{
    if (fd >= 0)
    {
        ::flock (fd, LOCK_UN);
        ::close (fd);
    }
}
} // namespace vorel::platform
