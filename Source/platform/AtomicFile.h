#pragma once

#include <juce_core/juce_core.h>

// File operations that never lose the previous file.
namespace vorel::platform
{
// "Exists" as lstat() sees it: a dangling symbolic link exists too.
bool pathExists (const juce::File& f);

// Modification time in milliseconds since 1970 (st_mtim), -1 when it cannot be read.
juce::int64 modificationTimeMs (const juce::File& f);
// Nanoseconds since 1970, -1 when it cannot be read.
juce::int64 modificationTimeNs (const juce::File& f);

// The entry at the relative path `name` inside `folder`, joined as text: juce::File::getChildFile
// would read a name that starts with "~" as a home folder, or one that starts with "/" as absolute.
// The caller vouches for the name's components (no "..").
juce::File childFile (const juce::File& folder, const juce::String& name);
// The same beside `file`, in the folder that holds it.
juce::File siblingFile (const juce::File& file, const juce::String& name);

// Writes all the bytes to the descriptor, again after interrupted and short writes. False on failure, with
// errno set (ENOSPC when the file took nothing).
bool writeAll (int fd, const void* data, size_t size);

// Creates the file with O_CREAT | O_EXCL | O_CLOEXEC and returns its descriptor, -1 on failure.
int createExclusive (const juce::File& f, int mode = 0644);

// Writes the bytes to a temporary file beside the target, fsyncs and renames it over the
// target. On failure the target is untouched, the temporary file removed, and the result says why.
juce::Result replaceFileWithData (const juce::File& target, const void* data, size_t size);
juce::Result replaceFileWithText (const juce::File& target, const juce::String& text);

// Replaces the target with an already written file in the same folder (rename(2)).
bool replaceFileWith (const juce::File& source, const juce::File& target);

// The file that replacing `target` must replace: the target itself, or, when it is a symbolic link,
// the file at the end of its chain of links. An invalid File when the chain dangles or loops.
juce::File replacementTarget (const juce::File& target);

// Gives `file` the permission bits of `model` when `model` exists; true when there was nothing to copy.
bool copyPermissionBits (const juce::File& model, const juce::File& file);

// Opens the path without following a final link or blocking, and takes an flock(2) on it: exclusive,
// waiting for it or not. The descriptor (close it to unlock) or -1, also when the path was replaced
// by another file meanwhile.
int lockPath (const juce::File& path, bool wait);

// True when the entry is a folder or a regular file (as lstat() sees it) that belongs to this user.
bool isOwnEntry (const juce::File& path, bool folder);

// Moves source to target only when the target does not exist: renameat2(RENAME_NOREPLACE),
// falling back to link()+unlink() where the file system refuses the flag. The target's folder is
// synced afterwards unless the caller syncs it itself (after publishing many files into it).
juce::Result publishWithoutReplacing (const juce::File& source, const juce::File& target, bool syncFolder = true);

// fsync of a file or folder; false on failure.
bool syncPath (const juce::File& f);

// Creates prefix + 32 hexadecimal digits inside parent, exclusively and with mode 0700.
// Returns an invalid File on failure; an existing folder of that name is an error.
juce::File createExclusiveFolder (const juce::File& parent, const juce::String& prefix, juce::String* error = nullptr);

// An exclusive flock(2) on "<file>.lock" beside the file, held while it lives; writers of a file that
// several processes change hold it from reading the file to replacing it. Waits for the lock.
class SiblingFileLock
{
public:
    explicit SiblingFileLock (const juce::File& file);
    ~SiblingFileLock();
    SiblingFileLock (const SiblingFileLock&) = delete;
    SiblingFileLock& operator= (const SiblingFileLock&) = delete;
    bool isLocked() const noexcept { return fd >= 0; }

private:
    int fd = -1;
};
} // namespace vorel::platform
