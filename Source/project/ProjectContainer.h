#pragma once

// The project container: a ZIP64 archive of stored members, written and read
// by our own code to one narrow byte profile.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include <string>

namespace vorel::project
{

// One staging folder, deleted with everything in it when the last owner lets go. The owner
// holds an flock(2) on the folder, so that the start-up clean-up of another Vorel leaves it alone.
class Directory
{
public:
    Directory();
    ~Directory();

    Directory (const Directory&) = delete;
    Directory& operator= (const Directory&) = delete;

    const juce::File& getFolder() const noexcept { return folder; }

private:
    juce::File folder;
    int lockFd = -1;
};

// An output stream that stores nothing and only counts bytes.
class VerifyStream final : public juce::OutputStream
{
public:
    ~VerifyStream() override = default;
    void flush() override {}
    bool setPosition (juce::int64 newPosition) override { position = newPosition; return true; }
    juce::int64 getPosition() override { return position; }
    bool write (const void*, size_t numBytes) override { position += (juce::int64) numBytes; return true; }

private:
    juce::int64 position = 0;
};

// Fresh exclusive 0700 folder "vorel-project-" + 32 hex digits in the temporary
// folder. Throws "Cannot create project staging directory".
juce::File createProjectStagingDirectory();

// Whether a member name may be joined to a folder: valid UTF-8 of 1 to 4095 bytes without NUL,
// "\\", ":" or "..", not starting with "/", and every "/"-separated component non-empty, not "."
// and not starting with "~".
bool isSafeMemberName (const std::string& utf8Name);
bool isSafeMemberName (const juce::String& name);

// The folder's descendant named by a member name, joined component by component (never through
// juce::File's reading of "~" or absolute paths); an invalid File when the name is not safe.
juce::File memberFile (const juce::File& folder, const juce::String& memberName);

// 0 for "manifest.json", 1 for "project.xml", 2 for anything else.
int projectMemberRank (const juce::String& fileName);

// Member order: rank, then path by code point.
bool projectMemberLess (const juce::String& a, const juce::String& b);

// Updates a running ZIP CRC-32 (start 0xFFFFFFFF, complement at the end).
std::uint32_t updateCrc32 (std::uint32_t crc, const void* data, size_t size) noexcept;

// Copies exactly byteCount bytes and returns their CRC-32.
// Throws "Project media read/write failed".
std::uint32_t copyWithCrc32 (juce::InputStream& input, juce::OutputStream& output, juce::int64 byteCount,
                             const std::function<void (int)>& progress);

// Packs every file below stagingFolder into target, replacing its content. Throws on failure.
void writeProjectArchive (const juce::File& stagingFolder, const juce::File& target);

// One member written straight into the archive: its name, its size and the routine that writes
// exactly that many bytes.
struct ArchiveMember
{
    juce::String name;
    std::uint64_t size = 0;
    std::function<void (juce::OutputStream&)> write;
};

// Writes the members into target in member order, each CRC-32 computed as its bytes go out,
// replacing the target's content. whileSyncing (may be empty) runs once every byte is written,
// while the file is flushed to disk. Throws on failure.
void writeProjectArchive (std::vector<ArchiveMember> members, const juce::File& target,
                          const std::function<void()>& whileSyncing = {});

// Walks the archive: verifyOnly checks every CRC without writing; otherwise
// extracts every member below destination. Throws on failure.
void readProjectArchive (const juce::File& archive, const juce::File& destination, bool verifyOnly,
                         const std::function<void (float)>& progress);

// Limits of the profile.
constexpr int maxMemberNameBytes = 4095;
constexpr int maxMembers = 4095;

} // namespace vorel::project
