/*
 * Writes a project as an uncompressed ZIP64 archive and reads it back, reporting failures as
 * exceptions. The writer sorts the members, fills small ones into memory in the background while
 * the previous batch is written, streams large ones, and closes with the central directory and end
 * records. The reader first looks for the end record, then walks the local headers from the start,
 * checking name, sizes and CRC-32 of each member, and stops at the central directory. Both sides
 * share the name rules and the CRC code, so a change to the layout must be made in both.
 */
#include "ProjectContainer.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "support/Parallel.h"

#include <algorithm>
#include <cstring>
#include <array>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>
#include <libdeflate.h>
#include <unistd.h>

namespace vorel::project
{
namespace
{
constexpr std::uint32_t localHeaderSignature = 0x04034B50;
constexpr std::uint32_t centralHeaderSignature = 0x02014B50;
constexpr std::uint32_t zip64EndSignature = 0x06064B50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t endRecordSignature = 0x06054B50;
// ZIP version 4.5, the first with ZIP64 sizes.
constexpr std::uint16_t zipVersion = 45;
constexpr std::uint16_t utf8NameFlag = 0x0800;
// The DOS date packs the year since 1980, month and day: 0 << 9 | 1 << 5 | 1 = 0x21, the first of
// January 1980. A fixed date keeps the time of saving out of the archive.
constexpr std::uint16_t dosDate1980 = 0x0021;
constexpr std::uint16_t zip64ExtraId = 0x0001;
// In a 32-bit size or offset field this value says that the real number stands in the ZIP64 extra
// field.
constexpr std::uint32_t sizeInExtra = 0xFFFFFFFFu;
constexpr juce::int64 endRecordSize = 22;
// The ZIP64 end record, its locator and the end record: 98 bytes that the writer puts out even for
// an archive without members.
constexpr juce::int64 smallestArchive = 56 + 20 + 22;
constexpr size_t copyChunk = 65536;
constexpr std::uint64_t bufferedMemberLimit = 16u << 20;
// Twice the member limit, so two members of the largest buffered size still fit in one batch.
constexpr std::uint64_t batchLimit = 32u << 20;

[[noreturn]] void fail (const char* message) { throw std::runtime_error (message); }


// What the central directory repeats about a member already written; offset is where its local
// header starts.
struct ArchiveEntry
{
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint32_t crc = 0;
};

// Writes and remembers whether every write went through.
struct ArchiveWriter
{
    explicit ArchiveWriter (juce::OutputStream& s) : out (s) {}

    // The write stands left of && so that it is still carried out after an earlier failure, while
    // ok, once false, stays false. JUCE writes these integers low byte first, as ZIP requires.
    void u16 (std::uint16_t v) { ok = out.writeShort ((short) v) && ok; }
    void u32 (std::uint32_t v) { ok = out.writeInt ((int) v) && ok; }
    void u64 (std::uint64_t v) { ok = out.writeInt64 ((juce::int64) v) && ok; }
    void bytes (const std::string& s) { ok = out.write (s.data(), s.size()) && ok; }

    juce::OutputStream& out;
    bool ok = true;
};

// A short read counts as a failure. Size 0 succeeds without touching the stream, so an empty
// vector's data pointer may be passed.
bool readExactly (juce::InputStream& in, void* dest, int size)
{
    return size == 0 || in.read (dest, size) == size;
}

std::uint16_t getU16 (const unsigned char* p) { return (std::uint16_t) (p[0] | (p[1] << 8)); }

// Put together byte by byte, so neither alignment nor the machine's byte order matters: 50 4B 03
// 04 gives 0x04034B50.
std::uint32_t getU32 (const unsigned char* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16)
           | ((std::uint32_t) p[3] << 24);
}

std::uint64_t getU64 (const unsigned char* p)
{
    return (std::uint64_t) getU32 (p) | ((std::uint64_t) getU32 (p + 4) << 32);
}

// False for a missing path, a folder or anything else that is not a regular file, and size is then
// left alone. The separate result lets a caller tell an unreadable file from an empty one.
bool readFileSize (const juce::File& file, std::uint64_t& size)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size < 0)
        return false;
    size = (std::uint64_t) info.st_size;
    return true;
}
} // namespace

// Decides whether a member name may become a path below a folder. Writer and reader both ask it,
// so a name the reader would refuse does not get into an archive.
bool isSafeMemberName (const std::string& name)
{
    // Two dots are refused anywhere, so "take..2" fails as well as "../take". The explicit length
    // 3 keeps the NUL in the character set; without it the literal would end before the NUL.
    if (name.empty() || name.size() > (size_t) maxMemberNameBytes || name.front() == '/'
        || name.find ("..") != std::string::npos || name.find_first_of (std::string ("\\:\0", 3)) != std::string::npos)
        return false;

    if (! juce::CharPointer_UTF8::isValidString (name.data(), (int) name.size()))
        return false;

    // Empty and "." components would let two names share one path; "~" leads to a home folder.
    size_t start = 0;
    for (;;)
    {
        // For "media/a.wav" the first round checks the 5 characters of "media" and the second,
        // from index 6, the 5 of "a.wav". "media/" fails in its second round, where the length is
        // 0; that test comes first, so name[start] is read only inside a component.
        const auto slash = name.find ('/', start);
        const auto length = (slash == std::string::npos ? name.size() : slash) - start;
        if (length == 0 || (length == 1 && name[start] == '.') || name[start] == '~')
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

bool isSafeMemberName (const juce::String& name)
{
    return isSafeMemberName (name.toStdString());
}

// An empty File means the name was refused or there is no folder; callers have to compare against
// juce::File() before using the result.
juce::File memberFile (const juce::File& folder, const juce::String& memberName)
{
    if (folder == juce::File() || ! isSafeMemberName (memberName))
        return {};
    return platform::childFile (folder, memberName);
}

juce::File createProjectStagingDirectory()
{
    auto folder = platform::createExclusiveFolder (platform::temporaryFolder(), "vorel-project-");
    if (folder == juce::File() || ! folder.isDirectory())
        fail ("Cannot create project staging directory");
    return folder;
}

// Ends with a folder whose lock is held, or throws after eight tries. A folder that could not be
// locked is deleted before the next try, so failed attempts do not pile up.
Directory::Directory()
{
    // A clean-up that found the new folder before it was locked removed it: take another.
    for (int attempt = 0; attempt < 8 && lockFd < 0; ++attempt)
    {
        folder = createProjectStagingDirectory();
        lockFd = platform::lockPath (folder, true);
        if (lockFd < 0)
            folder.deleteRecursively (false);
    }
    if (lockFd < 0)
        fail ("Cannot create project staging directory");
}

// The folder is deleted while the lock is still held; closing first would leave it standing
// unlocked for a moment.
Directory::~Directory()
{
    folder.deleteRecursively (false);
    ::close (lockFd);
}

int projectMemberRank (const juce::String& fileName)
{
    if (fileName == "manifest.json")
        return 0;
    if (fileName == "project.xml")
        return 1;
    return 2;
}

// Strict ordering for std::sort: rank first, then the full path. The rank looks at the last path
// component alone, so "manifest.json" (0) comes before "project.xml" (1), and both before
// "media/a.wav" (2).
bool projectMemberLess (const juce::String& a, const juce::String& b)
{
    const auto fileNameOf = [] (const juce::String& path) { return path.fromLastOccurrenceOf ("/", false, false); };
    const auto rankA = projectMemberRank (fileNameOf (a));
    const auto rankB = projectMemberRank (fileNameOf (b));
    if (rankA != rankB)
        return rankA < rankB;

    // Code point order: compare the UTF-32 sequences.
    auto pa = a.getCharPointer();
    auto pb = b.getCharPointer();
    for (;;)
    {
        // The terminating 0 is compared like any character, so a prefix sorts first: "a" before
        // "ab". Equal names reach 0 together and give false, as a strict ordering needs.
        const auto ca = pa.getAndAdvance();
        const auto cb = pb.getAndAdvance();
        if (ca != cb)
            return (std::uint32_t) ca < (std::uint32_t) cb;
        if (ca == 0)
            return false;
    }
}

// Callers start with 0xFFFFFFFF, pass each result into the next call and complement the last one.
// The first call thus hands libdeflate 0, its starting value, and a member without bytes ends up
// with CRC 0.
std::uint32_t updateCrc32 (std::uint32_t crc, const void* data, size_t size) noexcept
{
    // libdeflate's CRC-32 (the ZIP one, with carry-less multiplication where the processor has it)
    // takes and gives the complemented value.
    return (std::uint32_t) ::libdeflate_crc32 (crc ^ 0xFFFFFFFFu, data, size) ^ 0xFFFFFFFFu;
}

// Copies exactly byteCount bytes and returns their finished CRC-32; input that ends early or a
// failed write throws. Progress gets the size of each piece and may be empty.
std::uint32_t copyWithCrc32 (juce::InputStream& input, juce::OutputStream& output, juce::int64 byteCount,
                             const std::function<void (int)>& progress)
{
    // Between 1 byte and one chunk, so a small member does not cost a full chunk. 150000 bytes go
    // through a 65536-byte buffer, with full reads, as 65536, 65536 and 18928.
    std::vector<unsigned char> buffer ((size_t) std::min<juce::int64> (std::max<juce::int64> (byteCount, 1),
                                                                       (juce::int64) copyChunk));
    std::uint32_t crc = 0xFFFFFFFFu;
    auto remaining = byteCount;

    while (remaining > 0)
    {
        const auto wanted = (int) std::min<juce::int64> (remaining, (juce::int64) copyChunk);
        const auto got = input.read (buffer.data(), wanted);
        if (got <= 0 || ! output.write (buffer.data(), (size_t) got))
            fail ("Project media read/write failed");

        crc = updateCrc32 (crc, buffer.data(), (size_t) got);
        if (progress)
            progress (got);
        // Counts what was read, not what was asked for, so a short read just leads to another
        // round.
        remaining -= got;
    }

    return crc ^ 0xFFFFFFFFu;
}

namespace
{
// Passes every byte on to the archive and keeps the member's CRC-32 and length as they go by. A
// write that fails ends the save as a failed copy into the archive would.
class CrcOutputStream final : public juce::OutputStream
{
public:
    explicit CrcOutputStream (juce::OutputStream& target) : out (target) {}

    // Not passed on: flushing the archive stream forces the file to disk, and the writer does that
    // once, at the end.
    void flush() override {}
    // Bytes already taken into the CRC cannot be taken back, so a member has to be written front
    // to back.
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return (juce::int64) written; }

    bool write (const void* data, size_t numBytes) override
    {
        if (! out.write (data, numBytes))
            fail ("Project media read/write failed");
        crc = updateCrc32 (crc, data, numBytes);
        written += numBytes;
        return true;
    }

    std::uint32_t finalCrc() const noexcept { return crc ^ 0xFFFFFFFFu; }
    std::uint64_t size() const noexcept { return written; }

private:
    juce::OutputStream& out;
    std::uint32_t crc = 0xFFFFFFFFu;
    std::uint64_t written = 0;
};

// Writes into a fixed piece of memory; a write past its end fails.
class BoundedOutputStream final : public juce::OutputStream
{
public:
    BoundedOutputStream (char* data, size_t capacity) : begin (data), room (capacity) {}

    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return (juce::int64) used; }

    bool write (const void* data, size_t numBytes) override
    {
        // used does not exceed room, so the subtraction cannot wrap, whereas used + numBytes
        // could. CrcOutputStream on top turns the false into an exception.
        if (numBytes > room - used)
            return false;
        std::memcpy (begin + used, data, numBytes);
        used += numBytes;
        return true;
    }

private:
    char* begin;
    size_t room, used = 0;
};
} // namespace

// Makes one member of each file below the folder, named by its relative path with forward slashes,
// and leaves the writing to the overload below. The files are opened when their member is written,
// not here.
void writeProjectArchive (const juce::File& stagingFolder, const juce::File& target)
{
    auto files = stagingFolder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
    std::vector<ArchiveMember> members;
    members.reserve ((size_t) files.size());
    for (const auto& f : files)
    {
        ArchiveMember member;
        member.name = f.getRelativePathFrom (stagingFolder).replaceCharacter ('\\', '/');
        const auto source = memberFile (stagingFolder, member.name);
        // A size that cannot be read must not turn into an empty member.
        const bool sized = readFileSize (source, member.size);
        // Everything is captured by value, because the function runs later and possibly on a
        // compute thread. The size is the one the header will state: a file that has shrunk since
        // then makes the copy throw, and from one that has grown just the first size bytes are
        // taken.
        member.write = [source, sized, size = member.size] (juce::OutputStream& out)
        {
            if (! sized)
                fail ("Missing collected media");
            juce::FileInputStream in (source);
            if (! in.openedOk())
                fail ("Missing collected media");
            copyWithCrc32 (in, out, (juce::int64) size, {});
        };
        members.push_back (std::move (member));
    }
    writeProjectArchive (std::move (members), target);
}

// Each member's write function must deliver exactly member.size bytes, since the size goes into
// the header before the data. Functions of small members run at the same time on several threads
// and must not share unguarded state. An exception leaves a partly written target behind.
void writeProjectArchive (std::vector<ArchiveMember> members, const juce::File& target, const std::function<void()>& whileSyncing)
{
    // Unbuffered: every header is put together in memory and the data goes out in large pieces.
    juce::FileOutputStream out (target, 0);
    if (! out.openedOk())
        fail ("Cannot write project");
    // JUCE opens an existing file at its end, so old content is dropped here; otherwise the
    // archive would be appended to it.
    if (out.getPosition() > 0)
    {
        if (! out.setPosition (0) || out.truncate().failed())
            fail ("Cannot write project");
    }

    // Puts the manifest and the project XML at the front, where a sequential reader meets them
    // first, and makes the layout independent of the order the caller used.
    std::sort (members.begin(), members.end(),
               [] (const ArchiveMember& a, const ArchiveMember& b) { return projectMemberLess (a.name, b.name); });

    ArchiveWriter patch (out);
    std::vector<ArchiveEntry> entries;
    entries.reserve (members.size());

    // Members up to a few megabytes are produced on the compute threads, a batch at a time, each
    // into its own buffer with its CRC, while the batch before is being written; larger ones are
    // written straight into the archive.
    // Two arenas, reused batch after batch: one is written while the other is filled.
    struct Produced
    {
        size_t offset = 0; // in its batch's arena
        std::uint32_t crc = 0;
        bool ready = false;
    };
    std::vector<Produced> produced (members.size());
    std::vector<std::pair<size_t, size_t>> batches; // [first, end) of members produced together
    for (size_t i = 0; i < members.size();)
    {
        auto end = i;
        std::uint64_t batchBytes = 0;
        // With sizes of 10, 16, 8 and 40 MiB, the first batch is [0, 2), as 34 MiB would pass the
        // limit; the second is [2, 3), as 40 MiB is too large to buffer; the third is the empty
        // range [3, 3), which stands for the large member itself.
        while (end < members.size() && members[end].size <= bufferedMemberLimit && batchBytes + members[end].size <= batchLimit)
        {
            produced[end].offset = (size_t) batchBytes;
            batchBytes += members[end++].size;
        }
        batches.emplace_back (i, end);
        i = end > i ? end : i + 1; // a large member stands alone and is not produced ahead
    }
    std::array<std::vector<char>, 2> arenas;

    const auto produce = [&] (size_t b)
    {
        const auto [first, end] = batches[b];
        // Neighbouring batches differ in b % 2, so the batch being filled does not touch the arena
        // being written.
        auto& arena = arenas[b % 2];
        arena.resize ((size_t) batchLimit);
        // Each member has its own range of the arena and its own Produced entry, so the threads
        // need no lock.
        support::parallelFor ((int) (end - first), [&, first = first] (int k)
        {
            const auto index = first + (size_t) k;
            auto& p = produced[index];
            // The stream ends where the member's stated size ends, so a member that writes too
            // much fails instead of running into its neighbour. The size check after the write
            // catches one that wrote too little.
            BoundedOutputStream memory (arena.data() + p.offset, (size_t) members[index].size);
            CrcOutputStream data (memory);
            members[index].write (data);
            if (data.size() != members[index].size)
                fail ("Project media read/write failed");
            p.crc = data.finalCrc();
            p.ready = true;
        });
    };
    // Gives no task past the last batch or for a large member's empty range. The index is captured
    // by value because the task outlives this call.
    const auto startProducing = [&] (size_t b) -> std::unique_ptr<support::BackgroundTask>
    {
        if (b >= batches.size() || batches[b].second == batches[b].first)
            return {};
        return std::make_unique<support::BackgroundTask> ([&produce, b] { produce (b); });
    };

    auto producing = startProducing (0);
    for (size_t b = 0; b < batches.size(); ++b)
    {
        // Batch b must be complete before its arena is read. Starting b + 1 after that reuses the
        // arena of b - 1, whose bytes are already in the archive: while batch 2 is written from
        // arena 0, batch 3 fills arena 1.
        if (producing != nullptr)
            producing->wait();
        producing = startProducing (b + 1);
        const auto [first, end] = batches[b];
        // The max gives a large member's empty range one round: [3, 3) still handles member 3.
        for (size_t i = first; i < std::max (end, first + 1); ++i)
        {
            const auto& member = members[i];
            ArchiveEntry entry;
            entry.name = member.name.toStdString();
            if (! isSafeMemberName (entry.name))
                fail ("Invalid project member name");
            entry.size = member.size;
            entry.offset = (std::uint64_t) out.getPosition();

            // The local header: 30 fixed bytes, the name and a 20-byte extra field.
            // readProjectArchive reads these fields by position, so their order and widths are
            // fixed.
            juce::MemoryOutputStream header;
            ArchiveWriter h (header);
            h.u32 (localHeaderSignature);
            h.u16 (zipVersion);
            h.u16 (utf8NameFlag);
            // Method 0 stores the bytes as they are, which is why both sizes below are the same
            // number. The next zero is the time of day.
            h.u16 (0);
            h.u16 (0);
            h.u16 (dosDate1980);
            // A member produced ahead has its CRC already; a streamed one gets it patched in after its data.
            const bool ahead = produced[i].ready;
            h.u32 (ahead ? produced[i].crc : 0);
            h.u32 (sizeInExtra);
            h.u32 (sizeInExtra);
            h.u16 ((std::uint16_t) entry.name.size());
            // Two bytes of id, two of length and two 8-byte sizes; the length written inside the
            // field, 16, leaves out the first four.
            h.u16 (20);
            h.bytes (entry.name);
            h.u16 (zip64ExtraId);
            h.u16 (16);
            h.u64 (entry.size);
            h.u64 (entry.size);
            if (! out.write (header.getData(), header.getDataSize()))
                fail ("Project write failed; previous file was preserved");

            if (ahead)
            {
                if (! out.write (arenas[b % 2].data() + produced[i].offset, (size_t) entry.size))
                    fail ("Project media read/write failed");
                entry.crc = produced[i].crc;
            }
            else
            {
                // The member's bytes go straight into the archive; the CRC is taken on the way.
                CrcOutputStream data (out);
                member.write (data);
                // The header already states the size, so a member of another length would make the
                // reader look for the next header in the wrong place.
                if (data.size() != entry.size)
                    fail ("Project media read/write failed");
                entry.crc = data.finalCrc();

                const auto after = out.getPosition();
                // The CRC field lies 14 bytes into the header, after the signature (4) and
                // version, flags, method, time and date (2 each). The position then goes back
                // behind the data, or the next member would overwrite this one.
                if (! out.setPosition ((juce::int64) entry.offset + 14))
                    fail ("Project write failed; previous file was preserved");
                patch.u32 (entry.crc);
                if (! out.setPosition (after))
                    fail ("Project write failed; previous file was preserved");
            }

            entries.push_back (std::move (entry));
        }
    }
    producing.reset();

    const auto centralStart = (std::uint64_t) out.getPosition();
    // The central directory and the three closing records are gathered in memory and go out in one
    // write.
    juce::MemoryOutputStream directory;
    ArchiveWriter w (directory);
    for (const auto& entry : entries)
    {
        w.u32 (centralHeaderSignature);
        w.u16 (zipVersion);
        w.u16 (zipVersion);
        w.u16 (utf8NameFlag);
        w.u16 (0);
        w.u16 (0);
        w.u16 (dosDate1980);
        w.u32 (entry.crc);
        w.u32 (sizeInExtra);
        w.u32 (sizeInExtra);
        w.u16 ((std::uint16_t) entry.name.size());
        // Four bytes of id and length plus three 8-byte values: unlike the local field, this one
        // also carries the offset, whose 32-bit field holds the marker.
        w.u16 (28);
        w.u16 (0);
        w.u16 (0);
        w.u16 (0);
        w.u32 (0);
        w.u32 (sizeInExtra);
        w.bytes (entry.name);
        w.u16 (zip64ExtraId);
        w.u16 (24);
        w.u64 (entry.size);
        w.u64 (entry.size);
        w.u64 (entry.offset);
    }

    // Taken while the buffer holds nothing but central headers. With members ending at 1000 and
    // names of 13 and 11 bytes, the headers take 46 + 13 + 28 and 46 + 11 + 28, 172 together, so
    // the record starts at 1172.
    const auto zip64EndStart = centralStart + (std::uint64_t) directory.getDataSize();
    w.u32 (zip64EndSignature);
    // The record's length without its signature and this field: 56 - 12.
    w.u64 (44);
    w.u16 (zipVersion);
    w.u16 (zipVersion);
    w.u32 (0);
    w.u32 (0);
    w.u64 (entries.size());
    w.u64 (entries.size());
    w.u64 (zip64EndStart - centralStart);
    w.u64 (centralStart);

    w.u32 (zip64LocatorSignature);
    w.u32 (0);
    w.u64 (zip64EndStart);
    w.u32 (1);

    w.u32 (endRecordSignature);
    w.u16 (0);
    w.u16 (0);
    // Counts, size and offset hold their largest values, which sends a ZIP reader to the ZIP64
    // record for the real ones.
    w.u16 (0xFFFF);
    w.u16 (0xFFFF);
    w.u32 (0xFFFFFFFFu);
    w.u32 (0xFFFFFFFFu);
    // No archive comment, so the end record is exactly the last 22 bytes, where readProjectArchive
    // looks for it.
    w.u16 (0);

    if (! out.write (directory.getData(), directory.getDataSize()))
        fail ("Project write failed; previous file was preserved");

    // The file goes to disk (fsync) while the caller's work goes on, for example reading it back.
    {
        support::BackgroundTask sync ([&out] { out.flush(); });
        // Runs on the calling thread. The stream has no buffer of its own, so the whole archive
        // can already be read through the file system, though it may not be on disk yet.
        if (whileSyncing)
            whileSyncing();
        sync.wait();
    }
    // Checked after the wait, because a failed flush shows up in the stream's status and not as a
    // return value.
    if (! w.ok || ! patch.ok || out.getStatus().failed())
        fail ("Project write failed; previous file was preserved");
}

// Reads the archive once from front to back; with verifyOnly it makes the same checks but creates
// no files. Any fault throws, and members restored before it stay in the destination for the
// caller to clear away.
void readProjectArchive (const juce::File& archive, const juce::File& destination, bool verifyOnly,
                         const std::function<void (float)>& progress)
{
    juce::FileInputStream in (archive);
    if (! in.openedOk() || archive.isDirectory())
        fail ("Cannot open project");

    const auto length = in.getTotalLength();
    if (length < smallestArchive)
        fail ("Truncated project");

    {
        unsigned char tail[4];
        // The writer puts this record last, so a save that broke off earlier lacks it. The length
        // check above keeps the position from going negative.
        if (! in.setPosition (length - endRecordSize) || ! readExactly (in, tail, 4)
            || getU32 (tail) != endRecordSignature)
            fail ("Missing project commit record");
        if (! in.setPosition (0))
            fail ("Invalid project member header");
    }

    const auto reportChunk = [&] (int)
    {
        // Uses the position in the archive instead of the piece size, so headers count too. The
        // last report stays below 1, since the directory and end records follow the data.
        if (progress)
            progress ((float) ((double) in.getPosition() / (double) length));
    };

    std::unordered_set<std::string> names;
    int memberCount = 0;
    std::vector<unsigned char> nameBytes;
    std::vector<unsigned char> extra;

    for (;;)
    {
        unsigned char sig[4];
        if (! readExactly (in, sig, 4))
            fail ("Invalid project member header");

        const auto signature = getU32 (sig);
        // The first central header marks the end of the members. The directory's contents are not
        // read; the local headers have already given everything needed.
        if (signature == centralHeaderSignature)
        {
            if (memberCount == 0)
                fail ("Empty project");
            return;
        }
        if (signature != localHeaderSignature)
            fail ("Invalid project member header");

        unsigned char header[26];
        if (! readExactly (in, header, 26))
            fail ("Invalid project member header");

        // Offsets count from behind the signature, so each is 4 less than in the full header: the
        // CRC at 14 there is at 10 here.
        const auto flags = getU16 (header + 2);
        const auto method = getU16 (header + 4);
        const auto expectedCrc = getU32 (header + 10);
        const auto compressed32 = getU32 (header + 14);
        const auto uncompressed32 = getU32 (header + 18);
        const auto nameLength = getU16 (header + 22);
        const auto extraLength = getU16 (header + 24);

        // Any flag but the UTF-8 one is refused, including the one that puts sizes and CRC behind
        // the data, because this reader must know them before it copies.
        if ((flags & ~utf8NameFlag) != 0 || method != 0 || nameLength == 0 || nameLength > maxMemberNameBytes)
            fail ("Unsupported project archive profile");

        nameBytes.resize (nameLength);
        if (! readExactly (in, nameBytes.data(), nameLength))
            fail ("Truncated member name");

        std::string name (nameBytes.begin(), nameBytes.end());
        if (! isSafeMemberName (name) || ! names.insert (name).second)
            fail ("Unsafe or duplicate project path");

        const auto extraEnd = in.getPosition() + extraLength;
        extra.resize (extraLength);
        if (! readExactly (in, extra.data(), extraLength))
            fail ("Invalid media size");

        std::uint64_t uncompressed = uncompressed32;
        std::uint64_t compressed = compressed32;
        size_t pos = 0;
        // The field is a row of blocks, each with a 2-byte id, a 2-byte length and its content.
        // For the writer's 20 bytes, the length 16 gives blockStart 4 and blockEnd 20, and the
        // walk ends. Blocks with other ids are skipped.
        while (extraLength - pos >= 4)
        {
            const auto id = getU16 (extra.data() + pos);
            const auto blockSize = getU16 (extra.data() + pos + 2);
            const auto blockStart = pos + 4;
            const auto blockEnd = blockStart + blockSize;
            if (blockEnd > extraLength)
                fail ("Invalid project extra field");

            if (id == zip64ExtraId)
            {
                auto field = blockStart;
                // A ZIP64 block holds values just for the fields that carry the marker,
                // uncompressed size first, so field moves on only when that one was present.
                if (uncompressed32 == sizeInExtra)
                {
                    if (blockEnd - field < 8)
                        fail ("Missing ZIP64 size");
                    uncompressed = getU64 (extra.data() + field);
                    field += 8;
                }
                if (compressed32 == sizeInExtra)
                {
                    if (blockEnd - field < 8)
                        fail ("Missing ZIP64 size");
                    compressed = getU64 (extra.data() + field);
                }
            }
            pos = blockEnd;
        }

        const auto room = length - extraEnd - endRecordSize;
        // A remainder of 1 to 3 bytes leaves pos short of extraLength. Sizes from 2^63 up turn
        // negative when cast and would pass the comparison with room, so they are tested on their
        // own.
        if (pos != extraLength || (juce::int64) uncompressed < 0 || compressed != uncompressed
            || (juce::int64) uncompressed > room)
            fail ("Invalid media size");

        const auto size = (juce::int64) uncompressed;
        if (verifyOnly)
        {
            VerifyStream sink;
            if (copyWithCrc32 (in, sink, size, reportChunk) != expectedCrc)
                fail ("Project checksum mismatch");
        }
        else
        {
            const auto target = memberFile (destination, juce::String::fromUTF8 (name.data(), (int) name.size()));
            if (target == juce::File())
                fail ("Unsafe or duplicate project path");
            if (! target.getParentDirectory().createDirectory())
                fail ("Cannot collect project media");
            // An existing file is not overwritten. The name set compares bytes, so on a file
            // system that ignores case, two names differing only in case are caught here.
            if (platform::pathExists (target))
                fail ("Cannot restore project media");

            // Unbuffered, so that every failed write shows in the status. The staging folder is
            // temporary: its files are not forced to disk.
            juce::FileOutputStream out (target, 0);
            if (! out.openedOk())
                fail ("Cannot restore project media");
            if (copyWithCrc32 (in, out, size, reportChunk) != expectedCrc)
                fail ("Project checksum mismatch");
            if (out.getStatus().failed())
                fail ("Cannot restore project media");
        }

        // Exactly maxMembers members pass; the next one throws once its data has been read.
        if (++memberCount >= maxMembers + 1)
            fail ("Too many project members");
    }
}

} // namespace vorel::project
