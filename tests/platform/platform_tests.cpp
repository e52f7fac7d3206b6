/*
 * Checks the platform helpers against a real file system: settings paths, atomic replacement and
 * publishing, exclusive folders with random names, entry locks, and the sample rate read from ALSA
 * status files. The file-based tests start from a folder given by freshFolder, build their files,
 * links or modes there, and then compare return values with what is on disk. Within a test the
 * steps build on one another, so an earlier file is often the later target. The random source and
 * folder modes are shared state that a test changes and must put back before it goes on.
 */
#include "platform/AtomicFile.h"
#include "platform/InterfaceRate.h"
#include "platform/Paths.h"
#include "platform/SecureRandom.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vorel::platform;

TEST (Paths, FollowXdgConfigHome)
{
    // The expected paths are built from the variable itself, so the test holds for whichever
    // folder the environment names, and the variable has to be set before the test runs.
    const auto config = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}));
    EXPECT_EQ (applicationSettingsFile(), config.getChildFile ("Vorel/Vorel.settings"));
    EXPECT_EQ (interfaceSettingsFile(), config.getChildFile ("Talver Sound/Vorel/Vorel UI.settings"));
    EXPECT_EQ (scanRequestFile().getParentDirectory(), interfaceSettingsFolder());
    EXPECT_EQ (presetsFolder(), config.getChildFile ("Talver/Vorel"));

    // PropertiesFile works out its own path from the options, so this shows that the options lead
    // back to the same file as applicationSettingsFile().
    juce::PropertiesFile file (propertiesOptionsFor (applicationSettingsFile(), 0));
    EXPECT_EQ (file.getFile(), applicationSettingsFile());
}

TEST (AtomicFile, ReplaceKeepsNoTemporaryAndPublishNeverOverwrites)
{
    const auto dir = vorel::test::freshFolder ("atomic");
    const auto target = dir.getChildFile ("a.txt");
    ASSERT_TRUE (replaceFileWithText (target, "one"));
    ASSERT_TRUE (replaceFileWithText (target, "two"));
    EXPECT_EQ (target.loadFileAsString(), "two");
    // The first count skips hidden files and the second includes them. A leftover temporary whose
    // name starts with a dot would therefore show up in the second count alone.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    // A refused publish must change neither side: a.txt keeps "two" and b.txt stays for another
    // attempt. A successful one moves the source, so b.txt is gone and c.txt holds "new".
    const auto source = dir.getChildFile ("b.txt");
    source.replaceWithText ("new");
    const auto refused = publishWithoutReplacing (source, target);
    EXPECT_FALSE (refused.wasOk());
    EXPECT_TRUE (refused.getErrorMessage().startsWith ("File already exists"));
    EXPECT_EQ (target.loadFileAsString(), "two");
    EXPECT_TRUE (source.existsAsFile());
    const auto fresh = dir.getChildFile ("c.txt");
    EXPECT_TRUE (publishWithoutReplacing (source, fresh));
    EXPECT_FALSE (source.existsAsFile());
    EXPECT_EQ (fresh.loadFileAsString(), "new");

    // A failed replace leaves the target alone: the folder cannot take a temporary file.
    ::chmod (dir.getFullPathName().toRawUTF8(), 0500);
    // Root ignores permission bits, so under root the replace would succeed and the check would
    // say nothing. The mode goes back to 0700 afterwards because the steps below create a link in
    // the same folder.
    if (::geteuid() != 0)
    {
        EXPECT_FALSE (replaceFileWithText (target, "three"));
        EXPECT_EQ (target.loadFileAsString(), "two");
    }
    ::chmod (dir.getFullPathName().toRawUTF8(), 0700);

    // A dangling link exists for lstat.
    const auto link = dir.getChildFile ("dangling");
    // File::exists() follows the link and finds nothing at its end, while pathExists() must report
    // the link itself. Otherwise a name already taken by a dangling link would look free.
    ASSERT_EQ (::symlink ("/nonexistent/xyz", link.getFullPathName().toRawUTF8()), 0);
    EXPECT_TRUE (pathExists (link));
    EXPECT_FALSE (link.exists());
    EXPECT_GT (modificationTimeNs (fresh), 0);
}

TEST (AtomicFile, ExclusiveFoldersAreRandomAndPrivate)
{
    const auto dir = vorel::test::freshFolder ("folders");
    const auto a = createExclusiveFolder (dir, "vorel-project-");
    const auto b = createExclusiveFolder (dir, "vorel-project-");
    ASSERT_TRUE (a.isDirectory());
    ASSERT_TRUE (b.isDirectory());
    EXPECT_NE (a, b);
    // The prefix has 14 characters and the random part 32, so the whole name has 46.
    EXPECT_EQ (a.getFileName().length(), juce::String ("vorel-project-").length() + 32);
    struct stat st {};
    ASSERT_EQ (::stat (a.getFullPathName().toRawUTF8(), &st), 0);
    // The mask drops the file type bits that stat puts in the same field. What is left must grant
    // access to the owner alone.
    EXPECT_EQ (st.st_mode & 0777, 0700u);

    // With a fixed source the same name comes out twice: the second creation must fail.
    setRandomSourceForTesting ([] (std::uint8_t* out, std::size_t n) {
        // Both calls below get the same bytes and so ask for the same name. This makes the
        // collision certain, where real random names would practically never meet.
        std::fill (out, out + n, 0xab);
        return true;
    });
    EXPECT_TRUE (createExclusiveFolder (dir, "x-").isDirectory());
    juce::String error;
    EXPECT_FALSE (createExclusiveFolder (dir, "x-", &error).isDirectory());
    EXPECT_FALSE (error.isEmpty());
    // A source that reports failure must lead to an empty string and no folder, not to a
    // predictable name.
    setRandomSourceForTesting ([] (std::uint8_t*, std::size_t) { return false; });
    EXPECT_TRUE (randomHex (4).empty());
    EXPECT_FALSE (createExclusiveFolder (dir, "y-").isDirectory());
    // The replacement stays in force until it is reset, so leaving it would affect later callers
    // in this process. The next line shows that real bytes come again, 16 of them giving 32 hex
    // digits.
    setRandomSourceForTesting ({});
    EXPECT_EQ (randomHex (16).size(), 32u);
}

TEST (InterfaceRate, ReadsTheRateOfAnOpenAlsaDevice)
{
    // A closed stream has no rate line and yields 0. In the open case the number before the
    // bracket counts, and 48000 is exact in a double, so plain equality is fine.
    EXPECT_EQ (parseHwParamsRate ("closed\n"), 0.0);
    EXPECT_EQ (parseHwParamsRate ("access: MMAP_INTERLEAVED\nformat: S32_LE\nrate: 48000 (48000/1)\n"), 48000.0);

    const auto root = vorel::test::freshFolder ("asound");
    // A small copy of the /proc/asound layout: card 1 has an open capture stream at 96000 Hz, card
    // 0 a closed one. The "c" at the end of pcm0c marks the capture direction.
    root.getChildFile ("cards").replaceWithText (" 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
                                                 "                      HDA Intel PCH at 0xf7f10000 irq 32\n"
                                                 " 1 [USB            ]: USB-Audio - Scarlett 18i20\n");
    auto pcm = root.getChildFile ("card1/pcm0c");
    pcm.getChildFile ("sub0").createDirectory();
    pcm.getChildFile ("info").replaceWithText ("card: 1\ndevice: 0\nname: USB Audio\n");
    pcm.getChildFile ("sub0/hw_params").replaceWithText ("rate: 96000 (96000/1)\n");
    root.getChildFile ("card1/id").replaceWithText ("USB\n");
    auto closed = root.getChildFile ("card0/pcm0c");
    closed.getChildFile ("sub0").createDirectory();
    closed.getChildFile ("info").replaceWithText ("name: ALC892 Analog\n");
    closed.getChildFile ("sub0/hw_params").replaceWithText ("closed\n");

    // The part before the comma matches the card's name in "cards", the part after it the name in
    // the stream's "info". With false the result is 0, as the tree holds no playback folder such
    // as pcm0p.
    EXPECT_EQ (queryInterfaceSampleRate ("Scarlett 18i20, USB Audio", true, root), 96000.0);
    EXPECT_EQ (queryInterfaceSampleRate ("Scarlett 18i20, USB Audio", false, root), 0.0);
    EXPECT_EQ (queryInterfaceSampleRate ("HDA Intel PCH, ALC892 Analog", true, root), 0.0);
    EXPECT_EQ (queryInterfaceSampleRate ("", true, root), 0.0);
    EXPECT_TRUE (isAlsaDeviceType ("ALSA"));
    EXPECT_FALSE (isAlsaDeviceType ("JACK"));
}

// Replacing through a symbolic link replaces the file at the end of the link and keeps the link;
// a dangling or looping link is refused and left alone.
TEST (AtomicFile, ReplacingFollowsLinksAndKeepsModes)
{
    const auto dir = vorel::test::freshFolder ("links");
    const auto real = dir.getChildFile ("real/settings.xml");
    // The parent folder "real" does not exist yet, so this replace has to create it.
    ASSERT_TRUE (replaceFileWithText (real, "one"));
    ASSERT_EQ (::chmod (real.getFullPathName().toRawUTF8(), 0600), 0);
    const auto link = dir.getChildFile ("settings.xml");
    // The link text is relative and must be resolved against the folder that holds the link, not
    // the working directory.
    ASSERT_EQ (::symlink ("real/settings.xml", link.getFullPathName().toRawUTF8()), 0);

    EXPECT_EQ (replacementTarget (link), real);
    EXPECT_EQ (replacementTarget (real), real);
    // A path where nothing exists yet is its own target, so new files can be created through the
    // same call.
    EXPECT_EQ (replacementTarget (dir.getChildFile ("new.xml")), dir.getChildFile ("new.xml"));

    ASSERT_TRUE (replaceFileWithText (link, "two"));
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (real.loadFileAsString(), "two");
    struct stat st {};
    ASSERT_EQ (::stat (real.getFullPathName().toRawUTF8(), &st), 0);
    // The mask 07777 also takes in the setuid, setgid and sticky bits. The 0600 set before the
    // replace must survive it, or private settings could become readable to others.
    EXPECT_EQ (st.st_mode & 07777, 0600u);

    const auto dangling = dir.getChildFile ("dangling.xml");
    const auto loop = dir.getChildFile ("loop.xml");
    ASSERT_EQ (::symlink ("nowhere/x.xml", dangling.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("loop.xml", loop.getFullPathName().toRawUTF8()), 0);
    for (const auto& bad : { dangling, loop })
    {
        // An empty File stands for "no usable target". It covers a link whose end is missing as
        // well as one that points to itself.
        EXPECT_EQ (replacementTarget (bad), juce::File());
        const auto refused = replaceFileWithText (bad, "three");
        EXPECT_FALSE (refused.wasOk());
        EXPECT_TRUE (refused.getErrorMessage().contains ("the link leads nowhere")) << refused.getErrorMessage();
        EXPECT_TRUE (bad.isSymbolicLink());
    }
    // Unlike the missing parent of a plain path, the missing folder at a link's end must not be
    // created.
    EXPECT_FALSE (dir.getChildFile ("nowhere").exists());

    // Permission bits are copied from a model when it exists.
    const auto copy = dir.getChildFile ("copy.xml");
    ASSERT_TRUE (replaceFileWithText (copy, "x"));
    EXPECT_TRUE (copyPermissionBits (real, copy));
    ASSERT_EQ (::stat (copy.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 07777, 0600u);
    // A missing model counts as success.
    EXPECT_TRUE (copyPermissionBits (dir.getChildFile ("absent"), copy));
}

// An entry's lock: held by one open description; refused without waiting, and for an entry that a
// link stands for or that was replaced.
TEST (AtomicFile, PathLocks)
{
    const auto dir = vorel::test::freshFolder ("locks");
    const auto folder = dir.getChildFile ("owned");
    folder.createDirectory();
    const int held = lockPath (folder, true);
    ASSERT_GE (held, 0);
    // The refusal comes within one process, which shows that the lock belongs to the open
    // description. A per-process lock would let this second call through. Closing the descriptor
    // frees the entry again.
    EXPECT_LT (lockPath (folder, false), 0);
    ::close (held);
    const int again = lockPath (folder, false);
    EXPECT_GE (again, 0);
    ::close (again);

    const auto link = dir.getChildFile ("link");
    ASSERT_EQ (::symlink ("owned", link.getFullPathName().toRawUTF8()), 0);
    EXPECT_LT (lockPath (link, false), 0);
    EXPECT_LT (lockPath (dir.getChildFile ("absent"), false), 0);

    // A FIFO is opened without waiting for a writer.
    const auto fifo = dir.getChildFile ("fifo");
    // A plain blocking open for reading would wait here for a writer that never comes and hang the
    // test.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const int pipe = lockPath (fifo, false);
    EXPECT_GE (pipe, 0);
    ::close (pipe);

    // With true the entry must be a real folder, so the link fails although it leads to one. With
    // false a folder fails, and so does a FIFO, since it is no regular file.
    EXPECT_TRUE (isOwnEntry (folder, true));
    EXPECT_FALSE (isOwnEntry (folder, false));
    EXPECT_FALSE (isOwnEntry (link, true));
    EXPECT_FALSE (isOwnEntry (fifo, false));
}
