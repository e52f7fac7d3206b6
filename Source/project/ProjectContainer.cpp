#include "ProjectContainer.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>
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
constexpr std::uint16_t zipVersion = 45;
constexpr std::uint16_t utf8NameFlag = 0x0800;
constexpr std::uint16_t dosDate1980 = 0x0021;
constexpr std::uint16_t zip64ExtraId = 0x0001;
constexpr std::uint32_t sizeInExtra = 0xFFFFFFFFu;
constexpr juce::int64 endRecordSize = 22;
constexpr juce::int64 smallestArchive = 56 + 20 + 22;
constexpr size_t copyChunk = 65536;
constexpr size_t streamBuffer = 16384;

[[noreturn]] void fail (const char* message) { throw std::runtime_error (message); }

// The ZIP CRC-32 (reflected 0xEDB88320) with eight tables, eight bytes a step;
// the same value as the one-table, one-byte form.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables()
{
    CrcTables t {};
    for (std::uint32_t i = 0; i < 256; ++i)
    {
        auto c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
        for (size_t k = 1; k < 8; ++k)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    return t;
}

constexpr CrcTables crcTables = makeCrcTables();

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

    void u16 (std::uint16_t v) { ok = out.writeShort ((short) v) && ok; }
    void u32 (std::uint32_t v) { ok = out.writeInt ((int) v) && ok; }
    void u64 (std::uint64_t v) { ok = out.writeInt64 ((juce::int64) v) && ok; }
    void bytes (const std::string& s) { ok = out.write (s.data(), s.size()) && ok; }

    juce::OutputStream& out;
    bool ok = true;
};

bool readExactly (juce::InputStream& in, void* dest, int size)
{
    return size == 0 || in.read (dest, size) == size;
}

std::uint16_t getU16 (const unsigned char* p) { return (std::uint16_t) (p[0] | (p[1] << 8)); }

std::uint32_t getU32 (const unsigned char* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16)
           | ((std::uint32_t) p[3] << 24);
}

std::uint64_t getU64 (const unsigned char* p)
{
    return (std::uint64_t) getU32 (p) | ((std::uint64_t) getU32 (p + 4) << 32);
}

bool readFileSize (const juce::File& file, std::uint64_t& size)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size < 0)
        return false;
    size = (std::uint64_t) info.st_size;
    return true;
}
} // namespace

bool isSafeMemberName (const std::string& name)
{
    if (name.empty() || name.size() > (size_t) maxMemberNameBytes || name.front() == '/'
        || name.find ("..") != std::string::npos || name.find_first_of (std::string ("\\:\0", 3)) != std::string::npos)
        return false;

    if (! juce::CharPointer_UTF8::isValidString (name.data(), (int) name.size()))
        return false;

    // Empty and "." components would let two names share one path; "~" leads to a home folder.
    size_t start = 0;
    for (;;)
    {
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
        const auto ca = pa.getAndAdvance();
        const auto cb = pb.getAndAdvance();
        if (ca != cb)
            return (std::uint32_t) ca < (std::uint32_t) cb;
        if (ca == 0)
            return false;
    }
}

std::uint32_t updateCrc32 (std::uint32_t crc, const void* data, size_t size) noexcept
{
    auto* p = static_cast<const unsigned char*> (data);
    const auto& t = crcTables;
    for (; size >= 8; size -= 8, p += 8)
    {
        const auto low = crc ^ ((std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16)
                                | ((std::uint32_t) p[3] << 24));
        crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24]
              ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; size > 0; --size, ++p)
        crc = t[0][(crc ^ *p) & 0xFFu] ^ (crc >> 8);
    return crc;
}

std::uint32_t copyWithCrc32 (juce::InputStream& input, juce::OutputStream& output, juce::int64 byteCount,
                             const std::function<void (int)>& progress)
{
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
        remaining -= got;
    }

    return crc ^ 0xFFFFFFFFu;
}

void writeProjectArchive (const juce::File& stagingFolder, const juce::File& target)
{
    juce::FileOutputStream out (target, streamBuffer);
    if (! out.openedOk())
        fail ("Cannot write project");
    if (out.getPosition() > 0)
    {
        if (! out.setPosition (0) || out.truncate().failed())
            fail ("Cannot write project");
    }

    auto files = stagingFolder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
    std::vector<juce::String> paths;
    paths.reserve ((size_t) files.size());
    for (const auto& f : files)
        paths.push_back (f.getRelativePathFrom (stagingFolder).replaceCharacter ('\\', '/'));
    std::sort (paths.begin(), paths.end(), projectMemberLess);

    ArchiveWriter w (out);
    std::vector<ArchiveEntry> entries;
    entries.reserve (paths.size());

    for (const auto& relative : paths)
    {
        ArchiveEntry entry;
        entry.name = relative.toStdString();
        if (! isSafeMemberName (entry.name))
            fail ("Invalid project member name");

        const auto source = memberFile (stagingFolder, relative);
        // A size that cannot be read must not turn into an empty member.
        if (! readFileSize (source, entry.size))
            fail ("Missing collected media");
        entry.offset = (std::uint64_t) out.getPosition();

        w.u32 (localHeaderSignature);
        w.u16 (zipVersion);
        w.u16 (utf8NameFlag);
        w.u16 (0);
        w.u16 (0);
        w.u16 (dosDate1980);
        w.u32 (0);
        w.u32 (sizeInExtra);
        w.u32 (sizeInExtra);
        w.u16 ((std::uint16_t) entry.name.size());
        w.u16 (20);
        w.bytes (entry.name);
        w.u16 (zip64ExtraId);
        w.u16 (16);
        w.u64 (entry.size);
        w.u64 (entry.size);

        {
            juce::FileInputStream in (source);
            if (! in.openedOk())
                fail ("Missing collected media");
            entry.crc = copyWithCrc32 (in, out, (juce::int64) entry.size, {});
        }

        const auto end = out.getPosition();
        if (! out.setPosition ((juce::int64) entry.offset + 14))
            fail ("Project write failed; previous file was preserved");
        w.u32 (entry.crc);
        if (! out.setPosition (end))
            fail ("Project write failed; previous file was preserved");

        entries.push_back (std::move (entry));
    }

    const auto centralStart = (std::uint64_t) out.getPosition();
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

    const auto zip64EndStart = (std::uint64_t) out.getPosition();
    w.u32 (zip64EndSignature);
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
    w.u16 (0xFFFF);
    w.u16 (0xFFFF);
    w.u32 (0xFFFFFFFFu);
    w.u32 (0xFFFFFFFFu);
    w.u16 (0);

    out.flush();
    if (! w.ok || out.getStatus().failed())
        fail ("Project write failed; previous file was preserved");
}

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
        if (! in.setPosition (length - endRecordSize) || ! readExactly (in, tail, 4)
            || getU32 (tail) != endRecordSignature)
            fail ("Missing project commit record");
        if (! in.setPosition (0))
            fail ("Invalid project member header");
    }

    const auto reportChunk = [&] (int)
    {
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

        const auto flags = getU16 (header + 2);
        const auto method = getU16 (header + 4);
        const auto expectedCrc = getU32 (header + 10);
        const auto compressed32 = getU32 (header + 14);
        const auto uncompressed32 = getU32 (header + 18);
        const auto nameLength = getU16 (header + 22);
        const auto extraLength = getU16 (header + 24);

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
            if (platform::pathExists (target))
                fail ("Cannot restore project media");

            juce::FileOutputStream out (target, streamBuffer);
            if (! out.openedOk())
                fail ("Cannot restore project media");
            if (copyWithCrc32 (in, out, size, reportChunk) != expectedCrc)
                fail ("Project checksum mismatch");
            out.flush();
            if (out.getStatus().failed())
                fail ("Cannot restore project media");
        }

        if (++memberCount >= maxMembers + 1)
            fail ("Too many project members");
    }
}

} // namespace vorel::project
