#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vorel::exporting
{
// A buffered output stream on a file that it creates exclusively: it never writes into a file that
// already existed. Seeking is supported (audio writers rewrite their headers).
class ExclusiveFileStream : public juce::OutputStream
{
public:
    ExclusiveFileStream (const juce::File& file, size_t bufferSize = 32768);
    ~ExclusiveFileStream() override;

    bool openedOk() const noexcept { return fd >= 0; }
    bool failed() const noexcept { return hasFailed; }
    // The errno of the first failed open, write, seek or close; 0 while none failed.
    int errorNumber() const noexcept { return firstError; }
    // Set to the errno of the first failure when the stream is deleted.
    void reportErrorTo (int* number) noexcept { errorTarget = number; }

    // Set to true when a write, the final flush or the close fails; read after the owner deleted the stream.
    void reportFailureTo (bool* flag) noexcept { failureFlag = flag; }

    void flush() override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;
    bool write (const void* data, size_t numBytes) override;

private:
    bool flushBuffer();
    // Writes the bytes straight to the file; false once the stream failed.
    bool writeAll (const char* data, size_t numBytes);

    int fd = -1;
    juce::int64 position = 0;
    std::vector<char> buffer;
    size_t used = 0;
    bool hasFailed = false;
    bool* failureFlag = nullptr;
    int firstError = 0;
    int* errorTarget = nullptr;

    void noteError() noexcept;

    JUCE_DECLARE_NON_COPYABLE (ExclusiveFileStream)
};
} // namespace vorel::exporting
