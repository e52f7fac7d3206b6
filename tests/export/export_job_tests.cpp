/*
 * Runs the package export job against a small matrix and checks what it leaves behind: the files,
 * the message, the staging folder and the unexported flag. Most tests go through the session with
 * run(). Those that need a fault at a certain moment take the session's hooks, replace one and
 * call the free runPackageExportJob. The job validates, renders its outputs into a staging folder
 * below the destination and then moves them into place one by one. A failure or cancel before the
 * last move has to leave no published file and keep the flag set.
 */
#include "export/PackageExportJob.h"
#include "platform/AtomicFile.h"

#include "DkiTestReader.h"
#include "ExportTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include "support/Said.h"

using namespace vorel::test;
using vorel::exporting::Options;

namespace
{
// Two named slots and a full 2 x 2 matrix, set up anew for each test. One audio format therefore
// has 2 x 4 = 8 RAW files and 4 MIX files, and the counts in the tests build on that.
struct ExportJobFixture : ::testing::Test
{
    void SetUp() override
    {
        key = installRandomPackageKey();
        processor.editSlot (0, [] (SlotSettings& slot) { slot.enabled = true; });
        processor.editSlot (0, [] (SlotSettings& slot) { slot.name = "Kick"; });
        processor.editSlot (1, [] (SlotSettings& slot) { slot.enabled = true; });
        processor.editSlot (1, [] (SlotSettings& slot) { slot.name = "Snare"; });
        std::vector<CellRecord> cells;
        // Each cell has an entry for both slots. The level of the first slot rises from 0.2 to 0.5
        // while the second stays at 0.1, and the last value differs in all eight entries, so cells
        // can be told apart.
        for (int i = 0; i < 4; ++i)
            cells.push_back (makeTestCell (48000.0, 2400, { { 0, 1, 0.2f + 0.1f * (float) i, (std::uint32_t) i },
                                                            { 1, 1, 0.1f, (std::uint32_t) (50 + i) } }));
        processor.installFullMatrix (2, 2, std::move (cells));
        // Export itself is not created here. Tests of refused jobs rely on that: if it exists
        // afterwards, the job touched the disk too early.
        destination = freshFolder ("destination").getChildFile ("Export");
    }
    void TearDown() override { removePackageKey(); }

    // formats takes the plain bits: 1 WAV, 2 AIFF, 4 DKI, 8 DKM. The folder is read at the time of
    // the call, so a test that changes destination has to build its options afterwards.
    Options options (int formats, bool raw = true, bool mixed = false) const
    {
        Options o;
        o.instrument = "Kit";
        o.destination = destination.getFullPathName();
        o.formats = formats;
        o.raw = raw;
        o.mixed = mixed;
        return o;
    }

    // Exports to the current destination and keeps the text of the result in message, replacing
    // that of the run before. Without a cancel or progress argument, empty callbacks are passed.
    bool run (const Options& o, const vorel::exporting::CancelCheck& cancel = {},
              const vorel::exporting::ProgressCallback& progress = {})
    {
        return vorel::test::succeeded (processor.getSession().runPackageExportJob (destination, o, cancel, progress), message);
    }

    // Looks for staging folders directly below the destination, where the job makes them. A
    // destination that does not exist gives an empty list and so false.
    bool stagingLeft() const
    {
        for (const auto& f : destination.findChildFiles (juce::File::findDirectories, false, ".vorel-export-*"))
            if (f.getFileName().startsWith (".vorel-export-"))
                return true;
        return false;
    }

    ExportTestProcessor processor;
    juce::File destination;
    juce::String message;
    talver::dki::WrappingKey key {};
};
} // namespace

TEST_F (ExportJobFixture, ValidationRefusesBeforeTouchingTheDisk)
{
    struct Case
    {
        const char* what;
        // Spoils options that are otherwise valid, so that each refusal has one cause.
        std::function<void (Options&)> change;
        const char* message;
    };
    const Case cases[] = {
        { "name of dots and spaces", [] (Options& o) { o.instrument = " . . "; }, "Choose an instrument name and destination folder." },
        { "no format", [] (Options& o) { o.formats = 0; }, "Select formats and RAW or MIX for audio files." },
        { "WAV without RAW or MIX", [] (Options& o) { o.raw = false; }, "Select formats and RAW or MIX for audio files." },
        { "DKI name with a token", [] (Options& o) { o.formats = 4; o.dkiTemplate = "{instrument}_{slot_name}"; },
          "DKI/DKM names support {instrument} and {mix}." },
        { "DKM name empty", [] (Options& o) { o.formats = 8; o.dkmTemplate = "###"; }, "DKI/DKM names support {instrument} and {mix}." },
        { "empty raw template", [] (Options& o) { o.rawTemplate = "  "; }, "Audio naming templates cannot be empty." },
        { "empty mix template", [] (Options& o) { o.mixed = true; o.mixTemplate = ""; }, "Audio naming templates cannot be empty." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto o = options (1);
        c.change (o);
        // Set anew for each case, so the check at the end shows that a refused job did not clear
        // it.
        processor.setUnexported();
        EXPECT_FALSE (run (o));
        EXPECT_EQ (message, c.message);
        EXPECT_FALSE (destination.exists());
        EXPECT_TRUE (processor.getSession().hasUnexportedSamples());
    }

    // The options still name a folder here. The empty File argument alone leads to the refusal, so
    // the argument is what counts as the destination.
    EXPECT_FALSE (vorel::test::succeeded (processor.getSession().runPackageExportJob (juce::File(), options (1), {}, {}), message));
    EXPECT_EQ (message, "Choose an instrument name and destination folder.");

    // A DKI name with a token is not looked at when only WAV is chosen; DKI alone needs neither RAW nor MIX.
    auto wavOnly = options (1);
    wavOnly.dkiTemplate = "{instrument}_{slot_name}";
    EXPECT_TRUE (run (wavOnly)) << message;
    auto dkiOnly = options (4, false, false);
    // Goes into the folder the WAV run has just filled. The two runs share no target file, so the
    // second is not taken for a conflict.
    EXPECT_TRUE (run (dkiOnly)) << message;
}

TEST_F (ExportJobFixture, PackagesNeedACompleteMatrixAndTheKey)
{
    processor.withMatrix ([] (auto& cells, auto& table)
    {
        juce::ignoreUnused (cells);
        // -1 marks a position without a cell, which leaves the matrix one short of complete.
        table[(size_t) matrixPosition (1, 1)] = -1;
    });
    // WAV is asked for as well, yet the whole job is refused: it does not export the audio and
    // leave out the package by itself.
    EXPECT_FALSE (run (options (1 | 8)));
    EXPECT_EQ (message, "DKI/DKM require a complete matrix. Select audio-only export to continue.");
    EXPECT_FALSE (destination.exists());

    // Index 3 is the last of the four installed cells and belongs to layer 1, round robin 1. With
    // the matrix whole again, the missing key is the next thing to stop the job.
    processor.withMatrix ([] (auto&, auto& table) { table[(size_t) matrixPosition (1, 1)] = 3; });
    removePackageKey();
    EXPECT_FALSE (run (options (1 | 4)));
    EXPECT_EQ (message, "DKI wrapping key is uninitialized");
    EXPECT_FALSE (destination.exists());

    // Audio alone works without a key.
    EXPECT_TRUE (run (options (1))) << message;
}

TEST_F (ExportJobFixture, PublishesTheWholeTree)
{
    auto o = options (1 | 2 | 4 | 8, true, true);
    o.mix = "Room";
    std::vector<std::pair<float, juce::String>> reports;
    processor.setUnexported();

    ASSERT_TRUE (run (o, {}, [&] (float f, const juce::String& t) { reports.emplace_back (f, t); })) << message;

    const auto files = relativeFilesBelow (destination);
    EXPECT_EQ (message, "Exported " + juce::String (files.size()) + " files to " + destination.getFullPathName());
    // WAV RAW 8, WAV MIX 4, AIFF RAW 8, AIFF MIX 4 and the two packages: 26 files.
    EXPECT_EQ (files.size(), 8 + 4 + 8 + 4 + 2);
    EXPECT_TRUE (files.contains ("WAV/RAW/Kick/Kit_Kick_V01_RR01.wav"));
    EXPECT_TRUE (files.contains ("WAV/RAW/Snare/Kit_Snare_V02_RR02.wav"));
    EXPECT_TRUE (files.contains ("WAV/MIX/Kit_Room/Kit_Room_V01_RR01.wav"));
    EXPECT_TRUE (files.contains ("AIFF/RAW/Kick/Kit_Kick_V02_RR01.aiff"));
    EXPECT_TRUE (files.contains ("AIFF/MIX/Kit_Room/Kit_Room_V02_RR02.aiff"));
    EXPECT_TRUE (files.contains ("DKI/Kit_Room.dki"));
    EXPECT_TRUE (files.contains ("DKM/Kit.dkm"));
    EXPECT_FALSE (stagingLeft());
    EXPECT_FALSE (processor.getSession().hasUnexportedSamples());

    // RAW and MIX in two audio formats are four jobs, DKI and DKM two more. Each reports once when
    // it starts, and the finished export adds the seventh report.
    ASSERT_EQ (reports.size(), 7u);
    for (int k = 0; k < 6; ++k)
    {
        // Dividing by jobs + 1 keeps the bar below full while rendering: the sixth job reports
        // 5/7, about 0.71. The value 1 is left for the finished export.
        EXPECT_FLOAT_EQ (reports[(size_t) k].first, (float) k / 7.0f);
        EXPECT_EQ (reports[(size_t) k].second, "RENDERING " + juce::String (k + 1) + " / 6");
    }
    EXPECT_EQ (reports.back(), std::make_pair (1.0f, juce::String ("EXPORT COMPLETE")));

    const auto dkm = readPackage (destination.getChildFile ("DKM/Kit.dkm").getFullPathName().toStdString(), keyStoreWith (key));
    EXPECT_EQ (dkm.description.microphones.size(), 2u);
    EXPECT_EQ (soxInfo (destination.getChildFile ("AIFF/RAW/Kick/Kit_Kick_V02_RR01.aiff")).bits, 24);
}

TEST_F (ExportJobFixture, SecondExportPublishesNothingAndNamesTheConflict)
{
    ASSERT_TRUE (run (options (1 | 4))) << message;
    // Eight RAW files and one DKI.
    EXPECT_EQ (message, "Exported 9 files to " + destination.getFullPathName());

    const auto before = relativeFilesBelow (destination);
    const auto existing = destination.getChildFile ("DKI/Kit.dki");
    // The bytes are kept because a replaced file would have the same name and the list of names
    // would not show it.
    const auto bytes = readFileBytes (existing.getFullPathName().toStdString());
    // The first export cleared the flag. It is set again to show that the refused one leaves it
    // alone.
    processor.setUnexported();

    EXPECT_FALSE (run (options (1 | 4)));
    // The message goes on with the full path of a file in the way, hence the slash after the
    // destination.
    EXPECT_TRUE (message.startsWith ("Nothing exported: a file already exists:\n" + destination.getFullPathName() + "/"));
    EXPECT_TRUE (message.endsWith ("\nChange the name or destination, or uncheck formats/RAW already exported. Existing files were preserved."));
    EXPECT_EQ (relativeFilesBelow (destination), before);
    EXPECT_EQ (readFileBytes (existing.getFullPathName().toStdString()), bytes);
    EXPECT_FALSE (stagingLeft());
    EXPECT_TRUE (processor.getSession().hasUnexportedSamples());
}

TEST_F (ExportJobFixture, CancelDuringTheSecondJobPublishesNothing)
{
    auto o = options (1 | 2 | 4);
    // Counts how often the job asks whether to cancel. The moment to cancel is set relative to
    // this count, so the test does not depend on how many times the first job asks.
    int polls = 0;
    int cancelAt = -1;
    auto progress = [&] (float, const juce::String& text)
    {
        // RAW in WAV, RAW in AIFF and the DKI make three jobs. If 10 polls have passed when the
        // second one reports, cancelAt becomes 13 and the third poll from there returns true, as
        // does each later one.
        if (text == "RENDERING 2 / 3")
            cancelAt = polls + 3;
    };
    processor.setUnexported();
    EXPECT_FALSE (run (o, [&] { ++polls; return cancelAt >= 0 && polls >= cancelAt; }, progress));
    // Which text comes back depends on the step that sees the cancel, so both are accepted.
    EXPECT_TRUE (message == "Export cancelled." || message == "DKI export cancelled.") << message;
    EXPECT_TRUE (relativeFilesBelow (destination).isEmpty());
    // The folder was made for staging and stays, although it holds no files.
    EXPECT_TRUE (destination.isDirectory());
    EXPECT_TRUE (processor.getSession().hasUnexportedSamples());

    // Cancelled before a job starts.
    EXPECT_FALSE (run (o, [] { return true; }));
    EXPECT_EQ (message, "Export cancelled. No files were published.");
}

TEST_F (ExportJobFixture, AChangeWhileTheJobRunsStaysUnexported)
{
    // The change comes after the first of three outputs was rendered: the published packages cannot
    // all hold it.
    const auto changeAtSecondJob = [this] (float, const juce::String& text)
    {
        if (text == "RENDERING 2 / 3")
            processor.setUnexported();
    };
    // Kept because the later runs go to sibling folders: exporting into the same one again would
    // fail on the files already there.
    const auto first = destination;
    ASSERT_TRUE (run (options (1 | 2 | 4), {}, changeAtSecondJob)) << message;
    // The export succeeded, but its WAV files were rendered before the change. Clearing the flag
    // would claim that the new state is on disk.
    EXPECT_TRUE (processor.getSession().hasUnexportedSamples());

    destination = first.getSiblingFile ("Again");
    ASSERT_TRUE (run (options (1 | 2 | 4))) << message;
    // The same options without a change in between do clear the flag, so it is the change that
    // kept it set above.
    EXPECT_FALSE (processor.getSession().hasUnexportedSamples());

    // Cancelled after a change: the change is not forgotten either.
    destination = first.getSiblingFile ("Cancelled");
    // Links the two callbacks: progress sets it right after making the change, and the cancel
    // check returns it from then on.
    bool changed = false;
    EXPECT_FALSE (run (options (1 | 2 | 4), [&changed] { return changed; },
                       [&] (float f, const juce::String& text) { changeAtSecondJob (f, text); changed = changed || text == "RENDERING 2 / 3"; }));
    EXPECT_TRUE (relativeFilesBelow (destination).isEmpty());
    EXPECT_TRUE (processor.getSession().hasUnexportedSamples());
}

TEST_F (ExportJobFixture, FaultBetweenTwoPublishesRollsBack)
{
    auto hooks = processor.getSession().makeExportJobHooks();
    int moves = 0;
    // The first two moves are real. The third returns false without moving anything, so two files
    // are already published when the fault occurs.
    hooks.publish = [&moves] (const juce::File& from, const juce::File& to)
    { return ++moves < 3 && vorel::platform::publishWithoutReplacing (from, to); };
    processor.setUnexported();

    juce::String text;
    // The free function takes the hooks as an argument. They come from the session, so the job
    // still works on its matrix and flag.
    EXPECT_FALSE (vorel::test::succeeded (vorel::exporting::runPackageExportJob (destination, options (1 | 4), {}, {}, hooks), text));
    EXPECT_EQ (text, "Package was not completed; existing files were preserved. ");
    // The nine files would need nine moves; the job stops at the one that failed.
    EXPECT_EQ (moves, 3);
    // The two files that were moved have been taken back.
    EXPECT_TRUE (relativeFilesBelow (destination).isEmpty());
    EXPECT_FALSE (stagingLeft());
    EXPECT_TRUE (processor.getSession().hasUnexportedSamples());

    // A file that appears at a target after the check makes that move fail and rolls back too.
    hooks.publish = [] (const juce::File& from, const juce::File& to)
    {
        // Puts a foreign file at the target just before the move, later than the job's own check
        // for existing files.
        if (to.getFileName() == "Kit.dki")
            to.replaceWithText ("someone else");
        return vorel::platform::publishWithoutReplacing (from, to);
    };
    EXPECT_FALSE (vorel::test::succeeded (vorel::exporting::runPackageExportJob (destination, options (1 | 4), {}, {}, hooks), text));
    EXPECT_EQ (text, "Package was not completed; existing files were preserved. ");
    // Rolling back removes what this job published and nothing else: the foreign file has the name
    // of one of its targets and still has to survive.
    EXPECT_EQ (relativeFilesBelow (destination), juce::StringArray ("DKI/Kit.dki"));
    EXPECT_EQ (destination.getChildFile ("DKI/Kit.dki").loadFileAsString(), "someone else");
    EXPECT_FALSE (stagingLeft());
}

// A cancel that arrives during a move stops before the next one and takes the published files back;
// one during the last move comes too late: everything is in place and the export is complete.
TEST_F (ExportJobFixture, ACancelWhilePublishingStopsBeforeTheNextMoveButNotAfterTheLast)
{
    const auto o = options (1 | 4);
    // A full run first, to learn how many files there are and what they are called. Its output is
    // deleted so that it does not count as a conflict.
    ASSERT_TRUE (run (o));
    const auto all = relativeFilesBelow (destination);
    destination.deleteRecursively();

    // Covers both ends: a cancel during the first of the nine moves and one during the ninth.
    for (const int cancelDuring : { 1, all.size() })
    {
        SCOPED_TRACE (cancelDuring);
        destination.deleteRecursively();
        auto hooks = processor.getSession().makeExportJobHooks();
        int moves = 0;
        bool cancel = false;
        hooks.publish = [&] (const juce::File& from, const juce::File& to)
        {
            // Becomes true during the chosen move, while that move is still carried out. The
            // cancel check reads false through all the rendering, so the cancel falls in the
            // publishing part.
            cancel = ++moves == cancelDuring;
            return vorel::platform::publishWithoutReplacing (from, to);
        };
        juce::String text;
        const bool done = vorel::test::succeeded (vorel::exporting::runPackageExportJob (destination, o, [&cancel] { return cancel; }, {}, hooks), text);
        EXPECT_FALSE (stagingLeft());
        if (cancelDuring == all.size())
        {
            EXPECT_TRUE (done);
            EXPECT_EQ (text, "Exported " + juce::String (all.size()) + " files to " + destination.getFullPathName());
            EXPECT_EQ (relativeFilesBelow (destination), all);
        }
        else
        {
            EXPECT_FALSE (done);
            // With cancelDuring = 1 the second move is not started, so the count stays at 1.
            EXPECT_EQ (moves, cancelDuring);
            EXPECT_EQ (text, "Package was not completed; existing files were preserved. ");
            EXPECT_TRUE (relativeFilesBelow (destination).isEmpty());
        }
    }
}

TEST_F (ExportJobFixture, FailuresInsideAJobAndExceptions)
{
    // No exportable audio: every slot disabled.
    for (int s = 0; s < kNumSlots; ++s)
        processor.editSlot (s, [] (SlotSettings& slot) { slot.enabled = false; });
    // The options are valid, so this refusal comes from the job that renders the samples. By then
    // the staging folder may exist, which is why it is looked for afterwards.
    EXPECT_FALSE (run (options (1)));
    EXPECT_EQ (message, "No active slots to export");
    EXPECT_FALSE (stagingLeft());

    // An exception from a job leaves no staging folder and restores the flag.
    auto hooks = processor.getSession().makeExportJobHooks();
    // Stands in for the rendering of samples, so the disabled slots no longer matter in this part.
    hooks.exportSamples = [] (const juce::File&, const juce::String&, const SampleExportSettings&, ExportSummary*,
                              const juce::String&, const vorel::exporting::CancelCheck&) -> vorel::Reported
    { throw std::bad_alloc(); };
    processor.setUnexported();
    juce::String text;
    // The exception reaches the caller as it is and is not turned into a message. Cleaning up
    // therefore has to happen while it passes through.
    EXPECT_THROW (vorel::test::succeeded (vorel::exporting::runPackageExportJob (destination, options (1), {}, {}, hooks), text), std::bad_alloc);
    EXPECT_FALSE (stagingLeft());
    EXPECT_TRUE (processor.getSession().hasUnexportedSamples());

    // A job that stages nothing: "No enabled slots contain exportable audio."
    hooks.exportSamples = [] (const juce::File& folder, const juce::String&, const SampleExportSettings&, ExportSummary*,
                              const juce::String&, const vorel::exporting::CancelCheck&) -> vorel::Reported
    { return folder.createDirectory(); };
    // The replaced job reports success but leaves an empty folder. The export counts what was
    // staged and does not rely on the report.
    EXPECT_FALSE (vorel::test::succeeded (vorel::exporting::runPackageExportJob (destination, options (1), {}, {}, hooks), text));
    EXPECT_EQ (text, "No enabled slots contain exportable audio.");

    // The destination cannot be created.
    const auto blocker = destination.getParentDirectory().getChildFile ("blocker");
    // A regular file cannot be the parent of a folder. Unlike a folder without write permission,
    // this also stops a test that runs as root.
    blocker.replaceWithText ("x");
    EXPECT_FALSE (vorel::test::succeeded (processor.getSession().runPackageExportJob (blocker.getChildFile ("Export"), options (1), {}, {}), message));
    EXPECT_EQ (message, "Cannot create destination folder.");
}

// A disk that fills up during a WAV export: nothing is published, the message says so and why, and
// files that were there stay. Needs root to mount a small tmpfs; skipped elsewhere.
TEST_F (ExportJobFixture, FullDiskSaysNothingWasExported)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    const auto disk = freshFolder ("full-disk");
    // 16 KiB is too little by far: a mono file of 2400 samples at 24 bit holds 7200 bytes, and
    // eight of them need 57600. A failed mount skips the test instead of failing it.
    if (std::system (("mount -t tmpfs -o size=16k tmpfs '" + disk.getFullPathName().toStdString() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Unmounts in its destructor, so the small disk is also released when the ASSERT below ends
    // the test early.
    struct Unmount
    {
        juce::File dir;
        ~Unmount() { std::system (("umount '" + dir.getFullPathName().toStdString() + "'").c_str()); }
    } unmount { disk };

    destination = disk.getChildFile ("Export");
    destination.createDirectory();
    const auto existing = destination.getChildFile ("notes.txt");
    existing.replaceWithText ("keep");

    EXPECT_FALSE (run (options (Options::wavBit)));
    EXPECT_TRUE (message.startsWith ("Nothing was exported: ")) << message;
    // The number of failed files is left out of the check, since it depends on how many fit. The
    // total is 8: two slots with four cells each.
    EXPECT_TRUE (message.contains (" of 8 WAV files could not be written (No space left on device)")) << message;
    EXPECT_TRUE (message.endsWith (". Existing files were preserved.")) << message;
    EXPECT_FALSE (stagingLeft());
    const auto files = destination.findChildFiles (juce::File::findFiles, true, "*");
    // The search goes through subfolders and counts files alone, so empty folders are allowed but
    // a partly written WAV is not.
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (existing.loadFileAsString(), "keep");
}

// A key file that is a FIFO with no writer does not hold the export: it is refused at once.
TEST_F (ExportJobFixture, KeyFileThatIsAFifoIsRefusedAtOnce)
{
    const auto fifo = freshFolder ("fifo-key").getChildFile ("dki-1.key");
    // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a plain open of the key file would hang.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    ::setenv ("VOREL_DKI_KEY_FILE", fifo.getFullPathName().toRawUTF8(), 1);

    // Runs on a second thread so that this one can give up waiting after five seconds.
    auto done = std::async (std::launch::async, [this] { return run (options (Options::dkiBit)); });
    const bool finished = done.wait_for (std::chrono::seconds (5)) == std::future_status::ready;
    if (! finished)
    {
        // Release a blocked open so that the test can end.
        const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing succeeds only if a reader is waiting, and that reader
        // then goes on; otherwise it returns -1 and there is nothing to close. Without this step a
        // blocked export would also block get() and the end of the test.
        if (writer >= 0)
            ::close (writer);
    }
    EXPECT_TRUE (finished);
    // get() waits for the thread to end, so message is read below after run() has finished writing
    // it.
    EXPECT_FALSE (done.get());
    EXPECT_EQ (message, "DKI wrapping key file must be a regular file");
    EXPECT_FALSE (destination.exists());
}

// Names that a path library reads as a home folder ("~Kit", a slot named "~Room") stay names: every
// file lands below the destination.
TEST_F (ExportJobFixture, TildeNamesStayInsideTheDestination)
{
    processor.editSlot (0, [] (SlotSettings& slot) { slot.name = "~Room"; });
    auto o = options (Options::wavBit | Options::dkiBit, true, true);
    o.instrument = "~Kit";
    o.mix = "Wide";
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // Counted before the export and compared afterwards, to notice a file that was written to the
    // home folder instead.
    const auto homeBefore = home.findChildFiles (juce::File::findFilesAndDirectories, true, "*").size();

    ASSERT_TRUE (run (o)) << message;
    juce::StringArray names;
    for (const auto& f : destination.findChildFiles (juce::File::findFiles, true, "*"))
        names.add (f.getRelativePathFrom (destination));
    names.sort (false);
    EXPECT_TRUE (names.contains ("DKI/~Kit_Wide.dki")) << names.joinIntoString (", ");
    // After sorting, WAV/RAW comes behind DKI and WAV/MIX. A folder starting with "~" directly
    // below the destination would sort behind it, since that character follows the letters.
    EXPECT_TRUE (names[names.size() - 1].startsWith ("WAV/RAW/")) << names.joinIntoString (", ");
    // One DKI, four MIX files and four RAW files for each of the two slots.
    EXPECT_EQ (names.size(), 1 + 4 + 4 + 4) << names.joinIntoString (", ");
    EXPECT_EQ (home.findChildFiles (juce::File::findFilesAndDirectories, true, "*").size(), homeBefore);
    // A name starting with "~" that is taken as a relative path would land in the working
    // directory, so that is checked as well.
    EXPECT_EQ (juce::File::getCurrentWorkingDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "~*"), 0);
}
