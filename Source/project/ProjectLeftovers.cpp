/*
 * Deletes what a save or open left in the temporary folder when its process ended early, and keeps
 * the note that makes this possible. A PendingSaveNote sits beside the staging folder and holds
 * the path of the temporary file being written; its destructor deletes it, so a note normally
 * survives only a killed process. The clean-up lists the folder once, then handles notes before
 * staging folders. It deletes by exact name pattern, ownership check and a lock that can be taken.
 */
#include "ProjectLeftovers.h"

#include "ProjectContainer.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"

#include <fcntl.h>
#include <unistd.h>

namespace vorel::project
{
namespace
{
const juce::String stagingPrefix ("vorel-project-");
const juce::String noteSuffix (".save");

bool isHexRun (const juce::String& text, int start, int count)
{
    if (text.length() < start + count)
        return false;
    for (int i = start; i < start + count; ++i)
        if (! juce::String ("0123456789abcdef").containsChar (text[i]))
            return false;
    return true;
}

bool isStagingName (const juce::String& name)
{
    // The exact length, 14 + 32 = 46 characters, keeps out a folder's note, which is five longer.
    return name.length() == stagingPrefix.length() + 32 && name.startsWith (stagingPrefix)
           && isHexRun (name, stagingPrefix.length(), 32);
}

// "<name>_temp" + 16 hex digits + extension, as a save names its temporary file.
bool isTemporaryProjectName (const juce::String& fileName)
{
    const auto stem = fileName.upToLastOccurrenceOf (".", false, false);
    const auto base = stem.isEmpty() ? fileName : stem;
    // The tail is 5 + 16 = 21 characters and something must precede it.
    // "Song_temp0123456789abcdef" has 25: "_temp" starts at 4, the digits at 9.
    return base.length() > 21 && base.substring (base.length() - 21, base.length() - 16) == "_temp"
           && isHexRun (base, base.length() - 16, 16);
}

// True when no running Vorel owns the staging folder (or it is gone).
bool isUnowned (const juce::File& folder)
{
    if (! platform::pathExists (folder))
        return true;
    // The lock is only a probe and is released at once. Failing to get it counts as owned, so in
    // doubt nothing is deleted.
    const int fd = platform::lockPath (folder, false);
    if (fd < 0)
        return false;
    ::close (fd);
    return true;
}

bool removeNoteAndItsFile (const juce::File& note)
{
    const auto folder = note.getSiblingFile (note.getFileName().dropLastCharacters (noteSuffix.length()));
    if (! isUnowned (folder))
        return false;

    juce::MemoryBlock text;
    if (note.getSize() < 8192 && note.loadFileAsData (text))
    {
        const auto named = text.toString();
        // JUCE counts a path starting with "~" as absolute and expands it, so it is refused
        // separately.
        if (juce::File::isAbsolutePath (named) && ! named.startsWithChar ('~'))
        {
            const juce::File temporary (named);
            if (isTemporaryProjectName (temporary.getFileName()) && platform::isOwnEntry (temporary, false))
                temporary.deleteFile();
        }
    }
    // The note goes even when its text was refused, and the result speaks for the note alone.
    return note.deleteFile();
}

bool removeStagingFolder (const juce::File& folder)
{
    // Hold the folder's lock while removing it: a Vorel that creates it meanwhile takes another.
    const int fd = platform::lockPath (folder, false);
    if (fd < 0)
        return false;
    const bool removed = folder.deleteRecursively (false);
    ::close (fd);
    return removed;
}
} // namespace

PendingSaveNote::PendingSaveNote (const Directory& staging)
    : note (staging.getFolder().getSiblingFile (staging.getFolder().getFileName() + noteSuffix))
{
}

PendingSaveNote::~PendingSaveNote()
{
    note.deleteFile();
}

bool PendingSaveNote::record (const juce::File& temporaryFile)
{
    const auto path = temporaryFile.getFullPathName().toStdString();
    const int fd = ::open (note.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::write (fd, path.data(), path.size()) == (ssize_t) path.size();
    // The close comes first in the expression, so the descriptor is released after a short write
    // too.
    return (::close (fd) == 0) && ok;
}

int removeProjectLeftovers (const juce::File& temporaryFolder)
{
    int removed = 0;
    const auto entries = temporaryFolder.findChildFiles (juce::File::findFilesAndDirectories, false,
                                                         stagingPrefix + "*", juce::File::FollowSymlinks::no);
    // Notes first: each needs its folder to tell whether its save is still running.
    for (const auto& entry : entries)
    {
        const auto name = entry.getFileName();
        if (name.endsWith (noteSuffix) && isStagingName (name.dropLastCharacters (noteSuffix.length()))
            && platform::isOwnEntry (entry, false) && removeNoteAndItsFile (entry))
            ++removed;
    }
    for (const auto& entry : entries)
        if (isStagingName (entry.getFileName()) && platform::isOwnEntry (entry, true) && removeStagingFolder (entry))
            ++removed;
    return removed;
}

int removeProjectLeftovers()
{
    return removeProjectLeftovers (platform::temporaryFolder());
}
} // namespace vorel::project
