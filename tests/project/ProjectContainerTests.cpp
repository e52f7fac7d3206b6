/*
 * Exercises the project archive in both directions: a staging folder is packed into a stored ZIP
 * file, then read back either to extract it or only to verify it. Valid archives are cross-checked
 * with python3, unzip, zipinfo and 7z, which must be on the path, and one small archive is checked
 * at its exact byte offsets. Malformed archives are assembled member by member with ZipTestBuilder
 * and must fail with an exact message. The tests work in scratch folders, and several count the
 * entries there to show that nothing landed outside the destination.
 */
#include "ProjectTestUtils.h"
#include "ZipTestBuilder.h"

#include "project/ProjectContainer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vorel::project;
using namespace vorel::project::testing;

namespace
{
// A staging folder shaped like a project's, with some binary content.
void fillStaging (const juce::File& staging)
{
    // The sizes of these files (37 bytes here, 18 for the manifest) and their number are repeated
    // in the expected tool listings, so a change here has to be made there as well.
    writeBytes (staging.getChildFile ("project.xml"), "<?xml version=\"1.0\"?><VOREL_PROJECT/>");
    writeBytes (staging.getChildFile ("manifest.json"), "{\"format\":\"vorel\"}");
    // The shift term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256 is
    // 2. A block copied to the wrong place therefore shows. At 70000 bytes the file also runs past
    // 64 KiB.
    std::string wave (70000, '\0');
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = (char) (i * 131 + (i >> 7));
    writeBytes (staging.getChildFile ("media/1.wav"), wave);
    writeBytes (staging.getChildFile ("media/0.wav"), wave.substr (0, 1000));
    writeBytes (staging.getChildFile ("media/0-raw.wav"), "");
    writeBytes (staging.getChildFile ("media/10.wav"), "ten");
    writeBytes (staging.getChildFile ("sources/0.flac"), std::string (65536, 'x'));
    writeBytes (staging.getChildFile (juce::String::fromUTF8 ("sources/kick \xc3\xa9.wav")), "utf8");
}

// Gives the message of the exception thrown by the read; tests that expect success compare it with
// an empty string.
std::string readError (const juce::File& archive, const juce::File& destination, bool verifyOnly)
{
    return thrownMessage ([&] { readProjectArchive (archive, destination, verifyOnly, {}); });
}
} // namespace

TEST (ProjectContainer, CrcOfKnownText)
{
    // 0xCBF43926 is the standard check value of CRC-32 for these nine digits, so the result
    // includes the final inversion.
    juce::MemoryInputStream in ("123456789", 9, false);
    juce::MemoryOutputStream out;
    EXPECT_EQ (copyWithCrc32 (in, out, 9, {}), 0xCBF43926u);
    EXPECT_EQ (out.getDataSize(), 9u);

    // Four bytes are present and five are requested: the copy must throw instead of returning the
    // checksum of a partial copy.
    juce::MemoryInputStream shortInput ("1234", 4, false);
    VerifyStream sink;
    EXPECT_EQ (thrownMessage ([&] { copyWithCrc32 (shortInput, sink, 5, {}); }), "Project media read/write failed");
}

TEST (ProjectContainer, MemberOrder)
{
    std::vector<juce::String> names { "media/1.wav", "project.xml", "media/0.wav", "sources/0.wav",
                                      "manifest.json", "media/10.wav", "media/2.wav", "media/0-raw.wav",
                                      "media/project.xml" };
    std::sort (names.begin(), names.end(), projectMemberLess);
    const std::vector<juce::String> expected { "manifest.json", "media/project.xml", "project.xml",
                                               "media/0-raw.wav", "media/0.wav", "media/1.wav",
                                               "media/10.wav", "media/2.wav", "sources/0.wav" };
    EXPECT_EQ (names, expected);
}

TEST (ProjectContainer, StagingDirectoryIsPrivateAndGoesWithLastOwner)
{
    ScratchFolder outside;
    writeBytes (outside / "keep.txt", "keep");

    // Declared outside the block so that the path can still be checked once the last owner is
    // gone.
    juce::File folder;
    {
        auto owner = std::make_shared<Directory>();
        folder = owner->getFolder();
        EXPECT_TRUE (folder.isDirectory());
        const auto name = folder.getFileName();
        // The prefix has 14 characters and 32 hexadecimal digits follow. ASSERT stops the test
        // before the checks below split the name at that point.
        ASSERT_EQ (name.length(), 14 + 32);
        EXPECT_TRUE (name.startsWith ("vorel-project-"));
        EXPECT_TRUE (name.substring (14).containsOnly ("0123456789abcdef"));

        struct stat info {};
        ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
        // The mask keeps the nine permission bits; 0700 means that only the owner can list, enter
        // or change the folder.
        EXPECT_EQ (info.st_mode & 0777, 0700u);

        writeBytes (folder.getChildFile ("media/0.wav"), "x");
        // A link to a folder outside the staging area. Clean-up has to remove the link itself and
        // not follow it, which the surviving keep.txt proves further down.
        ASSERT_EQ (::symlink (outside.get().getFullPathName().toRawUTF8(),
                              folder.getChildFile ("link").getFullPathName().toRawUTF8()), 0);

        // Dropping the first pointer must leave the folder in place while the second still holds
        // it. The second goes at the end of this block, and the folder with it.
        auto second = owner;
        owner.reset();
        EXPECT_TRUE (folder.isDirectory());
    }
    EXPECT_FALSE (folder.exists());
    EXPECT_EQ (readBytes (outside / "keep.txt"), "keep");

    // Both are alive at the same time, so the names must differ without either folder having been
    // removed first.
    auto a = std::make_shared<Directory>();
    auto b = std::make_shared<Directory>();
    EXPECT_NE (a->getFolder(), b->getFolder());
}

TEST (ProjectContainer, WrittenArchivePassesStandardTools)
{
    ScratchFolder scratch;
    const auto staging = scratch / "staging";
    fillStaging (staging);
    const auto archive = scratch / "session.vorel";
    // The members hold 136598 bytes and the headers add little more than a thousand, so without
    // truncation the tail of these 200000 bytes would remain behind the new end record.
    writeBytes (archive, std::string (200000, 'z')); // longer old content is replaced, not kept
    writeProjectArchive (staging, archive);

    std::string output;
    // testzip() reads each member and checks its CRC, and compress type 0 means stored. A failed
    // assert makes python3 exit with a non-zero code, which the next ASSERT catches.
    const auto script = "import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "assert z.testzip() is None\n"
                        "for i in z.infolist():\n"
                        "    assert i.compress_type == 0, i.filename\n"
                        "    print(i.filename, i.file_size)\n";
    writeBytes (scratch / "check.py", script);
    ASSERT_EQ (runCommand ("python3 " + quoted (scratch / "check.py") + " " + quoted (archive), &output), 0) << output;
    // The listing follows the central directory, so it pins the member order along with the sizes.
    // The accented name comes out right only when the UTF-8 flag is set, since zipfile otherwise
    // decodes names as code page 437.
    EXPECT_EQ (output, "manifest.json 18\nproject.xml 37\nmedia/0-raw.wav 0\nmedia/0.wav 1000\nmedia/1.wav 70000\n"
                       "media/10.wav 3\nsources/0.flac 65536\nsources/kick \xc3\xa9.wav 4\n");

    EXPECT_EQ (runCommand ("unzip -t " + quoted (archive), &output), 0) << output;
    EXPECT_EQ (runCommand ("zipinfo " + quoted (archive), &output), 0) << output;
    // Matches the eight files of fillStaging, the empty one included.
    EXPECT_NE (output.find ("8 files"), std::string::npos) << output;
    EXPECT_EQ (runCommand ("7z t " + quoted (archive), &output), 0) << output;
    EXPECT_NE (output.find ("Everything is Ok"), std::string::npos) << output;

    // The other tools extract the same bytes as our reader.
    const auto unzipped = scratch / "unzipped";
    ASSERT_EQ (runCommand ("unzip -q " + quoted (archive) + " -d " + quoted (unzipped), &output), 0) << output;
    const auto extracted = scratch / "extracted";
    extracted.createDirectory();
    // Collects each progress value, to be checked as a sequence after the contents have been
    // compared.
    std::vector<float> fractions;
    readProjectArchive (archive, extracted, false, [&] (float f) { fractions.push_back (f); });
    EXPECT_EQ (listTree (extracted), listTree (staging));
    for (const auto& name : listTree (staging))
    {
        const auto original = staging.getChildFile (name);
        // The tree listing may name folders too; only files have bytes to compare.
        if (original.existsAsFile())
        {
            EXPECT_EQ (readBytes (extracted.getChildFile (name)), readBytes (original)) << name;
            EXPECT_EQ (readBytes (unzipped.getChildFile (name)), readBytes (original)) << name;
        }
    }
    ASSERT_FALSE (fractions.empty());
    // Progress may repeat a value but not go back. It begins above zero and stays below 1.0 even
    // at the last report, so a caller cannot wait for 1.0 to learn that the read has finished.
    EXPECT_TRUE (std::is_sorted (fractions.begin(), fractions.end()));
    EXPECT_GT (fractions.front(), 0.0f);
    EXPECT_LT (fractions.back(), 1.0f);

    // Verify mode walks the same archive without writing anything.
    const auto untouched = scratch / "untouched";
    untouched.createDirectory();
    // Passes true for verify only, with a destination that exists, so an empty tree afterwards
    // means the reader chose not to write.
    readProjectArchive (archive, untouched, true, {});
    EXPECT_TRUE (listTree (untouched).empty());
}

TEST (ProjectContainer, ReadsPlainStoredArchiveOfOtherTools)
{
    // 32-bit sizes without a ZIP64 block are read as they are.
    ScratchFolder scratch;
    const auto archive = scratch / "plain.zip";
    // The doubled backslashes leave \x00\x01 for Python to interpret; 5000 repeats of two bytes
    // give the 10000 checked below.
    writeBytes (scratch / "make.py", "import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
                                     "    z.writestr('project.xml', 'abc')\n"
                                     "    z.writestr('media/0.wav', b'\\x00\\x01' * 5000)\n");
    std::string output;
    ASSERT_EQ (runCommand ("python3 " + quoted (scratch / "make.py") + " " + quoted (archive), &output), 0) << output;
    const auto out = scratch / "out";
    out.createDirectory();
    readProjectArchive (archive, out, false, {});
    EXPECT_EQ (readBytes (out.getChildFile ("project.xml")), "abc");
    EXPECT_EQ ((out.getChildFile ("media/0.wav")).getSize(), 10000);

    // A deflated member of the same tool is refused.
    writeBytes (scratch / "deflate.py", "import sys, zipfile\n"
                                        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                        "    z.writestr('project.xml', 'abc' * 100)\n");
    ASSERT_EQ (runCommand ("python3 " + quoted (scratch / "deflate.py") + " " + quoted (archive), &output), 0);
    // Verification alone is enough to refuse it: the compression method is rejected without any
    // extraction.
    EXPECT_EQ (readError (archive, out, true), "Unsupported project archive profile");
}

TEST (ProjectContainer, WriterFailures)
{
    ScratchFolder scratch;
    const auto staging = scratch / "staging";
    fillStaging (staging);

    // The parent folders do not exist and the writer is not expected to create them; the next
    // check uses a folder as the target. Both give the same message.
    EXPECT_EQ (thrownMessage ([&] { writeProjectArchive (staging, scratch / "missing/folder/x.vorel"); }),
               "Cannot write project");
    EXPECT_EQ (thrownMessage ([&] { writeProjectArchive (staging, staging); }), "Cannot write project");

    // A member whose size cannot be read must not become an empty member.
    ASSERT_EQ (::symlink ((scratch / "nowhere").getFullPathName().toRawUTF8(),
                          staging.getChildFile ("media/2.wav").getFullPathName().toRawUTF8()), 0);
    // The link appears in the folder listing but points nowhere, so its size cannot be read. The
    // writer has to give up instead of recording zero bytes.
    EXPECT_EQ (thrownMessage ([&] { writeProjectArchive (staging, scratch / "x.vorel"); }), "Missing collected media");
}

TEST (ProjectContainer, HostileArchivesAreRefused)
{
    using M = ZipMember;
    const M good { "media/0.wav", "payload" };
    // Takes the member by value, so each case changes its own copy and starts from the same valid
    // member with one thing altered.
    const auto with = [] (M m, const std::function<void (M&)>& change) { change (m); return m; };
    const auto zip = [] (std::vector<M> members) { return ZipTestBuilder::archive (members); };

    const auto full = zip ({ good });
    // Removing 30 bytes takes away the 22-byte end record and 8 bytes of the locator before it, so
    // the file no longer ends in a complete trailer.
    const auto cutShort = full.substr (0, full.size() - 30);
    auto startsCentral = ZipTestBuilder::trailer();
    auto garbage = std::string ("GARBAGE!") + ZipTestBuilder::trailer();
    auto flipped = full;
    // The data starts after a 30-byte header, an 11-byte name and a 20-byte extra field, at offset
    // 61. Offset 64 is the 'l' of "payload", which becomes 'm' while the stored checksum stays as
    // it was.
    flipped[30 + 11 + 20 + 3] ^= 0x01; // one data byte

    // Each case pins the exact message, so an archive refused for some other reason than the
    // intended one also fails the test.
    struct Case
    {
        const char* label;
        std::string bytes;
        std::string message;
    };
    // Some cases get past one check to reach the next. "short size claim" declares 3 bytes and
    // carries the right checksum of "pay", so the reader goes on and finds "load" where a header
    // should be. "extra beyond field" announces 40 bytes but holds 16, and "short zip64 block" has
    // room for one of the two sizes. 97 bytes is one less than the 98 of the three closing records
    // (56 + 20 + 22).
    const std::vector<Case> cases {
        { "97 bytes", std::string (97, '\0'), "Truncated project" },
        { "cut short", cutShort, "Missing project commit record" },
        { "central first", startsCentral, "Empty project" },
        { "garbage", garbage, "Invalid project member header" },
        { "data descriptor", zip ({ with (good, [] (M& m) { m.flags |= 0x0008; }) }), "Unsupported project archive profile" },
        { "encrypted", zip ({ with (good, [] (M& m) { m.flags = 0x0001; }) }), "Unsupported project archive profile" },
        { "deflated", zip ({ with (good, [] (M& m) { m.method = 8; }) }), "Unsupported project archive profile" },
        { "name 4096", zip ({ with (good, [] (M& m) { m.name = std::string (4096, 'n'); }) }), "Unsupported project archive profile" },
        { "absolute", zip ({ with (good, [] (M& m) { m.name = "/etc/passwd"; }) }), "Unsafe or duplicate project path" },
        { "parent", zip ({ with (good, [] (M& m) { m.name = "../escape.wav"; }) }), "Unsafe or duplicate project path" },
        { "inner parent", zip ({ with (good, [] (M& m) { m.name = "media/../../escape.wav"; }) }), "Unsafe or duplicate project path" },
        { "two dots in name", zip ({ with (good, [] (M& m) { m.name = "media/a..b.wav"; }) }), "Unsafe or duplicate project path" },
        { "backslash", zip ({ with (good, [] (M& m) { m.name = "media\\0.wav"; }) }), "Unsafe or duplicate project path" },
        { "colon", zip ({ with (good, [] (M& m) { m.name = "c:media.wav"; }) }), "Unsafe or duplicate project path" },
        { "dot component", zip ({ good, with (good, [] (M& m) { m.name = "media/./0.wav"; }) }), "Unsafe or duplicate project path" },
        { "empty component", zip ({ good, with (good, [] (M& m) { m.name = "media//0.wav"; }) }), "Unsafe or duplicate project path" },
        { "folder entry", zip ({ with (good, [] (M& m) { m.name = "media/"; m.data.clear(); }) }), "Unsafe or duplicate project path" },
        { "nul in name", zip ({ with (good, [] (M& m) { m.name = std::string ("a\0b", 3); }) }), "Unsafe or duplicate project path" },
        { "bad utf-8", zip ({ with (good, [] (M& m) { m.name = "media/\xff.wav"; }) }), "Unsafe or duplicate project path" },
        { "duplicate", zip ({ good, good }), "Unsafe or duplicate project path" },
        { "home name (crashed the reader)", zip ({ with (good, [] (M& m) { m.name = std::string (301, 'v'); m.name[0] = '~'; }) }), "Unsafe or duplicate project path" },
        { "tilde alone", zip ({ with (good, [] (M& m) { m.name = std::string (1, '~'); }) }), "Unsafe or duplicate project path" },
        { "home folder", zip ({ with (good, [] (M& m) { m.name = "~/.profile"; }) }), "Unsafe or duplicate project path" },
        { "a user's home", zip ({ with (good, [] (M& m) { m.name = "~root/x"; }) }), "Unsafe or duplicate project path" },
        { "tilde component", zip ({ with (good, [] (M& m) { m.name = "media/~/0.wav"; }) }), "Unsafe or duplicate project path" },
        { "tilde-led file", zip ({ with (good, [] (M& m) { m.name = "media/~0.wav"; }) }), "Unsafe or duplicate project path" },
        { "extra beyond field", zip ({ with (good, [] (M& m) { std::string e; ZipTestBuilder::u16 (e, 1); ZipTestBuilder::u16 (e, 40); m.extraOverride = e + std::string (16, '\0'); }) }), "Invalid project extra field" },
        { "short zip64 block", zip ({ with (good, [] (M& m) { std::string e; ZipTestBuilder::u16 (e, 1); ZipTestBuilder::u16 (e, 8); ZipTestBuilder::u64 (e, 7); m.extraOverride = e; }) }), "Missing ZIP64 size" },
        { "stray extra bytes", zip ({ with (good, [] (M& m) { m.strayExtra = "abc"; }) }), "Invalid media size" },
        { "size into end record", zip ({ with (good, [] (M& m) { m.sizeOverride = 7 + 4 + 42 + 76 + 1; }) }), "Invalid media size" },
        { "negative size", zip ({ with (good, [] (M& m) { m.sizeOverride = -2; m.compressedOverride = 0x7FFFFFFFFFFFFFFF; }) }), "Invalid media size" },
        { "compressed differs", zip ({ with (good, [] (M& m) { m.compressedOverride = 3; }) }), "Invalid media size" },
        { "short size claim", zip ({ with (good, [] (M& m) { m.sizeOverride = 3; m.crcOverride = ZipTestBuilder::crcOf ("pay"); }) }), "Invalid project member header" },
        { "flipped byte", flipped, "Project checksum mismatch" },
        { "wrong crc", zip ({ with (good, [] (M& m) { m.crcOverride = 0x12345678; }) }), "Project checksum mismatch" },
    };

    ScratchFolder scratch;
    const auto archive = scratch / "hostile.vorel";
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        writeBytes (archive, c.bytes);
        // Both modes must refuse the archive with the same message, so verifying first predicts
        // what extraction would say.
        for (const bool verify : { true, false })
        {
            const auto destination = scratch / "dest";
            // Rebuilt for each run so that files from an earlier extraction cannot affect the next
            // result.
            destination.deleteRecursively();
            destination.createDirectory();
            EXPECT_EQ (readError (archive, destination, verify), c.message) << (verify ? "verify" : "extract");
            // Nothing is ever written beside the destination.
            const auto top = scratch.get().findChildFiles (juce::File::findFilesAndDirectories, false);
            // The two entries are the archive and the destination. A member that escaped by one
            // level, as ../escape.wav would, makes a third.
            EXPECT_EQ (top.size(), 2);
            // Only verification promises an empty destination; a failed extraction is not checked
            // for files it left inside.
            if (verify)
            {
                EXPECT_TRUE (listTree (destination).empty());
            }
        }
    }

    EXPECT_EQ (readError (scratch / "absent.vorel", scratch.get(), true), "Cannot open project");
    // A folder in place of the archive is reported just like a missing file.
    EXPECT_EQ (readError (scratch.get(), scratch.get(), true), "Cannot open project");
}

// The one join of member names: checked on the name's own components, appended as text.
TEST (ProjectContainer, MemberNamesJoinOnlyInsideTheFolder)
{
    ScratchFolder scratch;
    const auto folder = scratch.get();
    // A tilde is accepted inside or at the end of a component, as in a~b/c~, and refused only at
    // its start. Accented names are accepted as UTF-8.
    for (const auto* name : { "manifest.json", "media/0-raw.wav", "sources/0.flac", "a~b/c~", "media/x.y.wav",
                              "\xc3\xa9t\xc3\xa9/kick.wav" })
    {
        SCOPED_TRACE (name);
        EXPECT_TRUE (isSafeMemberName (std::string (name)));
        const auto file = memberFile (folder, juce::String::fromUTF8 (name));
        // Compared as text: the result has to be the folder path, a slash and the unchanged name,
        // without any normalising.
        EXPECT_EQ (file.getFullPathName(), folder.getFullPathName() + "/" + juce::String::fromUTF8 (name));
    }
    // Two dots are refused even inside a longer name such as a..b, which is stricter than looking
    // for parent components. The 4096-byte name is one byte over the longest accepted length.
    for (const auto& name : std::vector<std::string> { "", "~", "~x", "~/x", "a/~", "a/~b/c", "/a", "a/", "a//b", "./a",
                                                       "a/./b", ".", "..", "a/../b", "a..b", "a\\b", "c:x",
                                                       std::string ("a\0b", 3), "\xff", "\xc3", std::string (4096, 'n') })
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (isSafeMemberName (name));
        if (name.find ('\0') == std::string::npos)  // a juce::String cannot hold a NUL
        {
            // A refused name yields an empty File, not an exception, so callers have to test the
            // result before they use it.
            EXPECT_EQ (memberFile (folder, juce::String::fromUTF8 (name.data(), (int) name.size())), juce::File());
        }
    }
    // A valid name is not enough: without a folder to join it to, the result is an empty File as
    // well.
    EXPECT_EQ (memberFile ({}, "media/0.wav"), juce::File());
}

TEST (ProjectContainer, ProfileLimits)
{
    ScratchFolder scratch;
    const auto archive = scratch / "limits.vorel";

    // 4095-byte names are in the profile (checked in verify mode: no file system holds such a path).
    writeBytes (archive, ZipTestBuilder::archive ({ { std::string (4095, 'n'), "x" } }));
    EXPECT_EQ (readError (archive, scratch.get(), true), "");

    std::vector<ZipMember> members;
    // Names m/0 to m/4095 are all distinct and the members are empty, so nothing but their number
    // can cause a refusal.
    for (int i = 0; i < 4096; ++i)
        members.push_back ({ "m/" + std::to_string (i), "" });

    // Leaves out the last member: 4095 members are accepted and 4096 are one too many, which fixes
    // the limit from both sides.
    writeBytes (archive, ZipTestBuilder::archive (std::vector<ZipMember> (members.begin(), members.end() - 1)));
    EXPECT_EQ (readError (archive, scratch.get(), true), "");
    writeBytes (archive, ZipTestBuilder::archive (members));
    EXPECT_EQ (readError (archive, scratch.get(), true), "Too many project members");

    // Real 32-bit sizes without a ZIP64 block.
    ZipMember plain { "media/0.wav", "plain data" };
    // Makes the builder put the sizes in the 32-bit header fields, so the reader has to work
    // without the extra block.
    plain.zip64 = false;
    writeBytes (archive, ZipTestBuilder::archive ({ plain }));
    const auto out = scratch / "out";
    out.createDirectory();
    EXPECT_EQ (readError (archive, out, false), "");
    EXPECT_EQ (readBytes (out.getChildFile ("media/0.wav")), "plain data");
}

TEST (ProjectContainer, ExtractionNeverLeavesTheDestination)
{
    ScratchFolder scratch;
    const auto destination = scratch / "dest";
    destination.createDirectory();
    const auto archive = scratch / "a.vorel";

    // A member that would need a file where a folder already stands, and the reverse.
    writeBytes (archive, ZipTestBuilder::archive ({ { "media/0.wav", "a" }, { "media", "b" } }));
    // The names differ, so the duplicate check lets them through and the clash appears on disk.
    // Here the folder media exists when a file of that name is due; in the reverse order the file
    // blocks the folder, and the message changes accordingly.
    EXPECT_EQ (readError (archive, destination, false), "Cannot restore project media");
    destination.deleteRecursively();
    destination.createDirectory();
    writeBytes (archive, ZipTestBuilder::archive ({ { "media", "b" }, { "media/0.wav", "a" } }));
    EXPECT_EQ (readError (archive, destination, false), "Cannot collect project media");

    const auto top = scratch.get().findChildFiles (juce::File::findFilesAndDirectories, false);
    // Just the archive and the destination, even after two extractions that failed halfway.
    EXPECT_EQ (top.size(), 2);
}

TEST (ProjectContainer, ExactByteProfile)
{
    ScratchFolder scratch;
    const auto staging = scratch / "staging";
    writeBytes (staging.getChildFile ("media/0.wav"), "abc");
    const auto archive = scratch / "one.vorel";
    writeProjectArchive (staging, archive);

    const auto b = readBytes (archive);
    // Builds little-endian values byte by byte. The cast to unsigned char comes first because a
    // plain char may be signed, and a byte such as 0xFF would otherwise spread ones into the upper
    // bits.
    const auto u16 = [&] (size_t at) { return (std::uint32_t) (unsigned char) b[at] | ((std::uint32_t) (unsigned char) b[at + 1] << 8); };
    const auto u32 = [&] (size_t at) { return u16 (at) | (u16 (at + 2) << 16); };
    const auto u64 = [&] (size_t at) { return (std::uint64_t) u32 (at) | ((std::uint64_t) u32 (at + 4) << 32); };
    const auto crc = ZipTestBuilder::crcOf ("abc");

    // Local header, name, ZIP64 extra, data.
    ASSERT_EQ (b.size(), 30 + 11 + 20 + 3 + 46 + 11 + 28 + 56 + 20 + 22u);
    // Pairs of offset and expected value. 45 stands for ZIP version 4.5, which ZIP64 needs, 0x0800
    // marks UTF-8 names and method 0 is stored. Date 0x21 is 1 January 1980 (month 1 shifted by 5,
    // plus day 1), a constant, so the file's own time does not enter the archive.
    const std::vector<std::pair<size_t, std::uint32_t>> local16 { { 4, 45 }, { 6, 0x0800 }, { 8, 0 }, { 10, 0 }, { 12, 0x21 },
                                                                  { 26, 11 }, { 28, 20 }, { 41, 1 }, { 43, 16 } };
    EXPECT_EQ (u32 (0), 0x04034B50u);
    for (const auto& [at, v] : local16)
        EXPECT_EQ (u16 (at), v) << "local " << at;
    EXPECT_EQ (u32 (14), crc);
    // All ones in a 32-bit size field sends the reader to the ZIP64 block for the real value.
    EXPECT_EQ (u32 (18), 0xFFFFFFFFu);
    EXPECT_EQ (u32 (22), 0xFFFFFFFFu);
    EXPECT_EQ (b.substr (30, 11), "media/0.wav");
    // The extra block starts at 30 + 11 = 41 and its id and length take 4 bytes, so the two 8-byte
    // sizes are at 45 and 53.
    EXPECT_EQ (u64 (45), 3u);
    EXPECT_EQ (u64 (53), 3u);
    EXPECT_EQ (b.substr (61, 3), "abc");

    // The central entry follows the data directly: 30 + 11 + 20 + 3 = 64.
    const size_t c = 64;
    EXPECT_EQ (u32 (c), 0x02014B50u);
    // The extra block begins at 46 + 11 = 57 and is 24 bytes long here, not 16, as it carries the
    // local header offset after the two sizes.
    const std::vector<std::pair<size_t, std::uint32_t>> central16 { { 4, 45 }, { 6, 45 }, { 8, 0x0800 }, { 10, 0 }, { 12, 0 },
                                                                    { 14, 0x21 }, { 28, 11 }, { 30, 28 }, { 32, 0 },
                                                                    { 34, 0 }, { 36, 0 }, { 57, 1 }, { 59, 24 } };
    for (const auto& [at, v] : central16)
        EXPECT_EQ (u16 (c + at), v) << "central " << at;
    EXPECT_EQ (u32 (c + 16), crc);
    EXPECT_EQ (u32 (c + 20), 0xFFFFFFFFu);
    EXPECT_EQ (u32 (c + 24), 0xFFFFFFFFu);
    EXPECT_EQ (u32 (c + 38), 0u);
    EXPECT_EQ (u32 (c + 42), 0xFFFFFFFFu);
    EXPECT_EQ (b.substr (c + 46, 11), "media/0.wav");
    EXPECT_EQ (u64 (c + 61), 3u);
    EXPECT_EQ (u64 (c + 69), 3u);
    // The only member starts at the very beginning of the file, so its offset is 0.
    EXPECT_EQ (u64 (c + 77), 0u);

    // 64 + 85 = 149, where the ZIP64 end record starts.
    const size_t e = c + 46 + 11 + 28;
    EXPECT_EQ (u32 (e), 0x06064B50u);
    // The record's size field leaves out its own first 12 bytes: 56 - 12 = 44.
    EXPECT_EQ (u64 (e + 4), 44u);
    EXPECT_EQ (u16 (e + 12), 45u);
    EXPECT_EQ (u16 (e + 14), 45u);
    EXPECT_EQ (u32 (e + 16), 0u);
    EXPECT_EQ (u32 (e + 20), 0u);
    EXPECT_EQ (u64 (e + 24), 1u);
    EXPECT_EQ (u64 (e + 32), 1u);
    // Size and start of the central directory: 85 bytes from offset 64.
    EXPECT_EQ (u64 (e + 40), 46 + 11 + 28u);
    EXPECT_EQ (u64 (e + 48), c);

    // 149 + 56 = 205. The locator found here has to point back to the ZIP64 end record at 149.
    const size_t l = e + 56;
    EXPECT_EQ (u32 (l), 0x07064B50u);
    EXPECT_EQ (u32 (l + 4), 0u);
    EXPECT_EQ (u64 (l + 8), e);
    EXPECT_EQ (u32 (l + 16), 1u);

    const size_t end = l + 20;
    // 205 + 20 = 225, which is also 247 - 22, so nothing follows the classic end record.
    EXPECT_EQ (end, b.size() - 22);
    EXPECT_EQ (u32 (end), 0x06054B50u);
    EXPECT_EQ (u16 (end + 4), 0u);
    EXPECT_EQ (u16 (end + 6), 0u);
    // Counts, size and offset are all ones even though 1, 85 and 64 would fit: the real values
    // stand only in the ZIP64 record.
    EXPECT_EQ (u16 (end + 8), 0xFFFFu);
    EXPECT_EQ (u16 (end + 10), 0xFFFFu);
    EXPECT_EQ (u32 (end + 12), 0xFFFFFFFFu);
    EXPECT_EQ (u32 (end + 16), 0xFFFFFFFFu);
    // No archive comment, so the end record keeps its fixed 22 bytes and can be found by counting
    // back from the end of the file.
    EXPECT_EQ (u16 (end + 20), 0u);
}

TEST (ProjectContainer, CrcMatchesTheBytewiseDefinition)
{
    std::string data (100003, '\0');
    // A fixed start value and unsigned wrap-around give the same bytes in each run.
    std::uint32_t x = 9;
    for (auto& c : data)
        c = (char) ((x = x * 1103515245u + 12345u) >> 16);

    // Covers empty input, the lengths on both sides of 8, and two long odd lengths, so code that
    // takes several bytes at a time must also handle a remainder.
    for (const size_t length : { (size_t) 0, (size_t) 1, (size_t) 7, (size_t) 8, (size_t) 9, (size_t) 4097, data.size() })
    {
        // Plain bit-by-bit CRC with the reflected polynomial. The final inversion is left out on
        // both sides, because updateCrc32 takes and returns the raw running value; whoever needs
        // the finished checksum has to invert it.
        std::uint32_t reference = 0xFFFFFFFFu;
        for (size_t i = 0; i < length; ++i)
        {
            reference ^= (unsigned char) data[i];
            for (int k = 0; k < 8; ++k)
                reference = (reference & 1u) != 0 ? 0xEDB88320u ^ (reference >> 1) : reference >> 1;
        }
        EXPECT_EQ (updateCrc32 (0xFFFFFFFFu, data.data(), length), reference) << length;
        // Split at an odd point: the running value carries over.
        const auto split = length / 3;
        // Length 9 is split into 3 and 6. For lengths 0 and 1 the first part is empty and must
        // return the running value unchanged.
        EXPECT_EQ (updateCrc32 (updateCrc32 (0xFFFFFFFFu, data.data(), split), data.data() + split, length - split), reference);
    }
}
