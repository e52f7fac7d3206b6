/*
 * Collects small writes in a buffer and passes them to a file descriptor that the constructor
 * opens. A failed write or seek sets hasFailed, after which further writes and seeks are refused.
 * The outcome is final once the destructor has flushed and closed, so it is reported there through
 * the caller's pointers, which must outlive the stream.
 */
#include "export/ExclusiveFileStream.h"

#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vorel::exporting
{
ExclusiveFileStream::ExclusiveFileStream (const juce::File& file, size_t bufferSize)
    : fd (platform::createExclusive (file, 0666)), buffer (juce::jmax ((size_t) 1, bufferSize))
{
    if (fd < 0)
        noteError();
}

void ExclusiveFileStream::noteError() noexcept
{
    // Later errors are often consequences, so the first is kept; EIO stands in when errno is 0.
    if (firstError == 0)
        firstError = errno != 0 ? errno : EIO;
}

ExclusiveFileStream::~ExclusiveFileStream()
{
    // Stays false when the file never opened, so that is reported as a failure too.
    bool ok = false;
    if (fd >= 0)
    {
        ok = flushBuffer();
        if (::close (fd) != 0)
        {
            noteError();
            ok = false;
        }
    }
    if (failureFlag != nullptr && ! ok)
        *failureFlag = true;
    if (errorTarget != nullptr && firstError != 0)
        *errorTarget = firstError;
}

bool ExclusiveFileStream::writeAll (const char* data, size_t numBytes)
{
    if (! hasFailed && ! platform::writeAll (fd, data, numBytes))
    {
        noteError();
        hasFailed = true;
    }
    return ! hasFailed;
}

bool ExclusiveFileStream::flushBuffer()
{
    const bool ok = writeAll (buffer.data(), used);
    used = 0;
    return ok;
}

void ExclusiveFileStream::flush()
{
    if (fd >= 0)
        flushBuffer();
}

bool ExclusiveFileStream::setPosition (juce::int64 newPosition)
{
    if (fd < 0 || hasFailed || newPosition < 0)
        return false;
    if (newPosition == position)
        return true;
    // Buffered bytes belong to the old position and must reach the file before the seek.
    if (! flushBuffer() || ::lseek (fd, (off_t) newPosition, SEEK_SET) != (off_t) newPosition)
    {
        noteError();
        hasFailed = true;
        return false;
    }
    position = newPosition;
    return true;
}

bool ExclusiveFileStream::write (const void* data, size_t numBytes)
{
    if (fd < 0 || hasFailed)
        return false;

    const char* src = static_cast<const char*> (data);
    position += (juce::int64) numBytes;

    // Large blocks skip the buffer, which is flushed first to keep the byte order.
    if (numBytes >= buffer.size())
    {
        return flushBuffer() && writeAll (src, numBytes);
    }

    if (used + numBytes > buffer.size() && ! flushBuffer())
        return false;
    std::memcpy (buffer.data() + used, src, numBytes);
    used += numBytes;
    return true;
}
} // namespace vorel::exporting
