// Importing stems through the editor in the test's process: which files are taken, the chooser, the REPLACE
// CURRENT MATRIX question, the analysis and import jobs, audition in every format the import reads, and the reviewed
// assignment ending in the matrix.
#include "import_fixtures.h"

#include "analysis/ImportRefit.h"
#include "editor/ChoiceDialogComponent.h"
#include "editor/EditorSettings.h"
#include "editor/matrix/SlotStripPanel.h"
#include "editor/matrix/StemImport.h"

#include <gtest/gtest.h>

#include <future>

using namespace vorel::test;
using namespace vorel::ui;

namespace
{
// A review rig whose file choosers are faked: the fake keeps each request, and the test answers it
// with files, or with none to cancel. The helpers drive the editor from opening the stems to the
// finished matrix.
struct FlowRig : ReviewRig
{
    // Only the chooser service is replaced; the other three are passed as null.
    FlowRig() : choosers (std::make_unique<ScopedEditorServices> (EditorServices { nullptr, nullptr, &fake, nullptr })) {}

    // Runs the editor's 4 ms tick on the fake clock while the message loop turns, until the condition holds.
    bool runUntil (const std::function<bool()>& condition, int timeoutMs = 20000)
    {
        // Each pass runs one tick and then moves the clock by the same 4 ms, so timed behaviour in
        // the editor advances together with the jobs and messages. The result says whether the
        // condition held before the timeout.
        return pumpMessagesUntil ([&] {
            editor->timerCallback();
            clock.now += 4.0;
            return condition();
        }, timeoutMs);
    }
    // Both sides have to be done: the processor's runner may have finished a job while the editor
    // still has to handle its end.
    bool jobIdle() { return ! editor->isJobRunning() && ! harness.processor().getJobs().isBusy(); }

    // The review of stems chosen in the chooser: one file goes straight to the analysis.
    ImportAnalysisComponent* analyse (const juce::Array<juce::File>& files, int lead = 0)
    {
        // A single stem can go through the chooser because no question follows it. With several,
        // the user would have to pick the lead stem from a menu, so the analysis is started
        // directly with that choice; lead is an index into the files.
        if (files.size() == 1)
        {
            editor->importSourceFiles ({});
            fake.answer (files);
        }
        else
        {
            juce::StringArray paths;
            for (const auto& f : files)
                paths.add (f.getFullPathName());
            editor->startImportAnalysis (paths, lead);
        }
        // The wait isn't asserted here. After a timeout or a failed analysis the result is null,
        // so callers must check it before use.
        runUntil ([&] { return editor->getImportReview() != nullptr && jobIdle(); });
        return editor->getImportReview();
    }

    // The matrix as (column, row) -> take number, 0 for an empty cell.
    std::map<std::pair<int, int>, int> matrixTakes()
    {
        // Empty cells are entered too, with take 0, so comparing two of these maps also compares
        // the matrix sizes.
        std::map<std::pair<int, int>, int> takes;
        for (int row = 0; row < harness.session().getRowCount(); ++row)
            for (int column = 0; column < harness.session().getColumnCount(); ++column)
                takes[{ column, row }] = harness.session().getCellInfo (column, row).takeNumber;
        return takes;
    }

    // Declared before the services that point to it: members are destroyed in reverse order, so
    // the services go first and never hold a dangling pointer.
    FakeChoosers fake;
    std::unique_ptr<ScopedEditorServices> choosers;
};

// The matrix an import of this reviewed analysis must build: the included hits numbered in time order, each in
// its reviewed cell.
std::map<std::pair<int, int>, int> expectedTakes (const OfflineImportAnalysis& a)
{
    // Holds indexes into the hits, so the analysis itself stays in its own order.
    std::vector<int> order;
    for (int i = 0; i < (int) a.hits.size(); ++i)
        if (a.hits[(size_t) i].included)
            order.push_back (i);
    // The sort is stable, so hits with the same time keep their order and the numbering stays
    // repeatable.
    std::stable_sort (order.begin(), order.end(), [&] (int x, int y) { return a.hits[(size_t) x].timeSeconds < a.hits[(size_t) y].timeSeconds; });
    std::map<std::pair<int, int>, int> takes;
    // Every cell starts as empty, to match matrixTakes, which lists empty cells as 0.
    for (int row = 0; row < a.roundRobinRows; ++row)
        for (int column = 0; column < a.velocityColumns; ++column)
            takes[{ column, row }] = 0;
    // Take numbers start at 1 because 0 stands for an empty cell. Excluded hits leave no gap: 21
    // hits with one excluded give takes 1 to 20.
    for (size_t k = 0; k < order.size(); ++k)
    {
        const auto& h = a.hits[(size_t) order[k]];
        takes[{ h.velocityColumn, h.roundRobinRow }] = (int) k + 1;
    }
    return takes;
}

void click (juce::Button& button)
{
    // The click is posted as a message, so a short run of the loop delivers it before the caller
    // looks at the result.
    button.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

juce::Point<float> onsetOf (const ImportAnalysisComponent& r, int hit)
{
    // 10 ms after the detected time, so that the press lands just inside the hit and not on its
    // edge.
    return { r.timeToX (r.getAnalysis().hits[(size_t) hit].timeSeconds + 0.01), r.getWaveformRect().getCentreY() };
}

// The user's review of the generated stems: the ghost note out, then two hits of the fourth layer swapped
// with the first layer's.
void reviewGeneratedStems (ImportAnalysisComponent& r)
{
    // Pressing and releasing on the ghost note selects it, which the exclusion on the next line
    // depends on.
    r.pressWaveform (onsetOf (r, importGhostNote), {});
    r.releaseWaveform();
    r.toggleExcludeSelectedHits();
    // A failed ASSERT returns only from this helper and not from the calling test, which then goes
    // on with an unfinished review.
    ASSERT_EQ (r.getAnalysis().velocityColumns, 5);
    ASSERT_EQ (r.getAnalysis().roundRobinRows, 4);
    // Cells are given as column and row from zero: the fourth layer's second hit trades places
    // with the first layer's third.
    const auto from = r.getCellRect ({ 3, 1 }).getCentre(), to = r.getCellRect ({ 0, 2 }).getCentre();
    r.pressMatrix (from, {});
    // A stop half way makes this a real drag with movement before the target is reached.
    r.dragMatrix ((from + to) / 2.0f);
    r.dragMatrix (to);
    r.releaseMatrix (to);
    // The whole drag, with both of its moves, counts as one undo step.
    ASSERT_EQ (r.getUndoDepth(), 1u);
    ASSERT_TRUE (r.confirmButton.isEnabled());
}

// ffmpeg may be missing or may fail, so callers check that the returned file exists.
juce::File encodeM4a (const juce::File& wav) { return encodeWithFfmpeg (wav, "m4a", { "-c:a", "aac", "-b:a", "256k" }); }

// What the processor plays on its first output over the next blocks.
std::vector<float> renderOutput (ProcessorHarness& h, int samples)
{
    std::vector<float> out;
    // Only whole blocks can be processed, so the loop may overshoot and the end is trimmed: with
    // blocks of 512, 24000 samples take 47 blocks, or 24064 samples. The preview moves on by the
    // full blocks.
    while ((int) out.size() < samples)
    {
        auto& block = h.blockBuffer();
        // The buffer is cleared before each block so that what is collected comes from the
        // processor and not from the block before.
        block.clear();
        h.processOneBlock();
        const auto* left = block.getReadPointer (0);
        out.insert (out.end(), left, left + block.getNumSamples());
    }
    out.resize ((size_t) samples);
    return out;
}

// How well what played lines up with the reference, over lags of up to 256 samples.
double correlationWith (const std::vector<float>& reference, const std::vector<float>& played)
{
    // The search over lags is needed because lossy encoders and decoders may shift the sound by
    // some samples, which would ruin a direct comparison.
    return bestLag (reference.data(), (int) reference.size(), played.data(), (int) played.size(), 0, (int) reference.size(), 256).correlation;
}

double energyDb (const std::vector<float>& x)
{
    double sum = 0.0;
    for (auto v : x)
        sum += (double) v * v;
    // This is the total energy and not the mean, so only stretches of the same length can be
    // compared. The small constant keeps the logarithm finite for silence, at -300 dB.
    return 10.0 * std::log10 (sum + 1e-30);
}
} // namespace

//==============================================================================
TEST (StemImportFiles, WhatADropOffersAndHowTheMenuNamesAStem)
{
    // The files hold just one letter, so the filter has to decide by path and extension without
    // reading any audio.
    const auto folder = freshFolder ("drop");
    auto make = [&] (const char* name) {
        const auto f = folder.getChildFile (name);
        f.replaceWithText ("x");
        return f.getFullPathName();
    };
    const auto kick = make ("Kick In.wav"), snare = make ("SNARE.FLAC"), room = make ("room.mic.m4a"), text = make ("notes.txt"),
               project = make ("song.VOREL");
    // This path is deliberately never created, and the folder is passed as if it were a file.
    const auto missing = folder.getChildFile ("gone.wav").getFullPathName(), dir = folder.getFullPathName();
    juce::StringArray eleven;
    // One more than a drop may hold: the table below accepts the first ten of these and refuses
    // all eleven.
    for (int i = 0; i < 11; ++i)
        eleven.add (make ((juce::String ("s") + juce::String (i) + ".wav").toRawUTF8()));

    struct Case
    {
        juce::StringArray paths;
        bool accepted;
    };
    // A drop is taken whole or not at all: one text file, missing file, folder or repeated path
    // refuses the good stems beside it as well. Extensions match in either case, as SNARE.FLAC
    // shows.
    const Case cases[] = {
        { { kick }, true },
        { { kick, snare, room }, true },
        { { eleven[0], eleven[1], eleven[2], eleven[3], eleven[4], eleven[5], eleven[6], eleven[7], eleven[8], eleven[9] }, true },
        { eleven, false },
        { {}, false },
        { { kick, text }, false },
        { { kick, missing }, false },
        { { kick, dir }, false },
        { { kick, kick }, false },
        { { "Kick In.wav" }, false }, // not a full path
        { { "" }, false },
        { { project }, false },
    };
    for (const auto& c : cases)
    {
        const auto result = filterSupportedAudioFiles (c.paths);
        if (c.accepted)
            EXPECT_EQ (result, c.paths);
        else
            EXPECT_TRUE (result.isEmpty()) << c.paths.joinIntoString (", ");
    }

    // A project counts only when it is dropped alone.
    EXPECT_EQ (findSingleProjectFile ({ project }), project);
    EXPECT_TRUE (findSingleProjectFile ({ project, kick }).isEmpty());

    // The name is what follows the last slash or backslash, without its last extension only:
    // "room.mic.flac" keeps "room.mic". A dot in a folder name, as in "/a/b.c/Snare", must not be
    // taken for an extension.
    const std::pair<const char*, const char*> names[] = { { "/a/b/Kick In.wav", "Kick In" }, { "/a/b.c/Snare", "Snare" },
                                                          { "/x/room.mic.flac", "room.mic" }, { "C:\\takes\\OH L.wav", "OH L" } };
    for (const auto& [path, name] : names)
        EXPECT_EQ (leadStemMenuText (path), name);

    const auto one = describeFileDrag ({ kick });
    EXPECT_EQ (one.title, "IMPORT STEM");
    EXPECT_EQ (one.detail, "Kick In.wav");
    const auto three = describeFileDrag ({ kick, snare, room });
    EXPECT_EQ (three.title, "IMPORT 3 STEMS");
    // The first file is named and the others are counted, so three stems give "+ 2 MORE".
    EXPECT_EQ (three.detail, "Kick In.wav  + 2 MORE");
    EXPECT_EQ (describeFileDrag ({ project }).title, "OPEN PROJECT");
    // An empty title means that there is nothing to offer for this drag.
    EXPECT_TRUE (describeFileDrag ({ project, kick }).title.isEmpty());
    EXPECT_TRUE (describeFileDrag ({ text }).title.isEmpty());
}

TEST (StemImportFiles, TheLeadStemRowIsAsWideAsTheScaleAsks)
{
    // At a scale of 1.5 the row measures 285 by 33, which is 190 by 22 at scale 1.
    LeadStemPopupItem row ("Kick In", 1.5f);
    int w = 0, h = 0;
    row.getIdealSize (w, h);
    EXPECT_EQ (w, 285);
    EXPECT_EQ (h, 33);
    EXPECT_EQ (row.getText(), "Kick In");
}

//==============================================================================
TEST (StemImportFlow, TheChooserOpensWhereStemsCameFromLastAndOneStemGoesStraightToItsReview)
{
    FlowRig rig;
    const auto folder = freshFolder ("stems");
    const auto stems = writeImportTestStems (folder, ".wav");
    auto& e = *rig.editor;

    // An empty list asks for the chooser; a list with paths, as used further down, is taken
    // without one.
    e.importSourceFiles ({});
    ASSERT_EQ (rig.fake.requests.size(), 1u);
    const auto& request = rig.fake.requests[0];
    EXPECT_EQ (request.title, "Load audio stems");
    EXPECT_EQ (request.patterns, "*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg;*.mp3;*.m4a");
    EXPECT_EQ (request.initial, vorel::loadLastImportFolder());
    EXPECT_NE (request.flags & juce::FileBrowserComponent::canSelectMultipleItems, 0);
    // The source switches as soon as the chooser is asked for, before any file is picked, and
    // cancelling doesn't switch it back.
    EXPECT_EQ (rig.harness.session().getSourceMode(), vorel::SourceMode::fileImport);
    EXPECT_EQ (e.state().statusText, "SOURCE STEMS / IMPORT");

    // Cancelling the chooser changes nothing more.
    rig.fake.answer ({});
    EXPECT_FALSE (e.isJobRunning());

    // One stem: no lead-stem menu, the analysis runs at once with progress and a cancel.
    e.importSourceFiles ({});
    rig.fake.answer ({ stems[0] });
    EXPECT_TRUE (e.isJobRunning());
    EXPECT_TRUE (e.getJobRunner().hasCancelFlag());
    ASSERT_TRUE (rig.runUntil ([&] { return e.getImportReview() != nullptr && rig.jobIdle(); }));
    // The folder of the chosen stem is remembered, so the next chooser opens there.
    EXPECT_EQ (vorel::loadLastImportFolder(), folder);
    EXPECT_EQ (e.getImportReview()->getAnalysis().sourceFiles.size(), 1);
    EXPECT_EQ (e.getImportReview()->getBounds(), e.getLocalBounds());
    EXPECT_FALSE (rig.harness.session().hasRecordedAudio()) << "the review leaves the matrix alone";

    // CANCEL closes it; nothing was imported.
    e.getImportReview()->cancelButton.triggerClick();
    // The closing may need a few ticks. The wait isn't asserted because the next line checks the
    // same condition.
    rig.runUntil ([&] { return e.getImportReview() == nullptr; }, 2000);
    EXPECT_EQ (e.getImportReview(), nullptr);
    EXPECT_FALSE (rig.harness.session().hasRecordedAudio());
}

TEST (StemImportFlow, TheAnalysisCanBeCancelledAndBadFilesAreRefused)
{
    FlowRig rig;
    auto& e = *rig.editor;
    const auto stems = writeImportTestStems (freshFolder ("stems"), ".wav");
    e.startImportAnalysis ({ stems[0].getFullPathName(), stems[1].getFullPathName(), stems[2].getFullPathName() }, 0);
    ASSERT_TRUE (e.isJobRunning());
    // Cancelling only asks the job to stop. Until it does, the runner shows the cancelling text,
    // so the final status can be read only after the wait.
    e.cancelBackgroundOperation();
    EXPECT_EQ (e.getJobRunner().getCancellingText(), "CANCELLING ANALYSIS");
    ASSERT_TRUE (rig.runUntil ([&] { return rig.jobIdle(); }));
    EXPECT_EQ (e.getImportReview(), nullptr);
    EXPECT_EQ (e.state().statusText, "Import cancelled");

    const auto text = freshFolder ("bad").getChildFile ("notes.txt");
    text.replaceWithText ("not audio");
    // The first file is a good stem, so this also shows that one unsupported file refuses the
    // whole list before any job starts.
    e.importSourceFiles ({ stems[0].getFullPathName(), text.getFullPathName() }, true);
    EXPECT_EQ (e.state().statusText, "UNSUPPORTED AUDIO STEM");
    EXPECT_FALSE (e.isJobRunning());

    // An analysis that fails leaves no review; the processor's message is the status.
    const auto silent = freshFolder ("silent").getChildFile ("Silence.wav");
    // One second of silence is a valid, readable file, so the failure has to come from the
    // analysis finding nothing to use.
    juce::AudioBuffer<float> nothing (1, 48000);
    nothing.clear();
    ASSERT_TRUE (writeAudioFile (silent, nothing, 48000.0, 24));
    e.startImportAnalysis ({ silent.getFullPathName() }, 0);
    ASSERT_TRUE (rig.runUntil ([&] { return rig.jobIdle(); }));
    EXPECT_EQ (e.getImportReview(), nullptr);
    // The wording belongs to the processor, so the test only asks that some message has replaced
    // the one shown at the start.
    EXPECT_NE (e.state().statusText, "SOURCE STEMS / IMPORT");
    EXPECT_FALSE (e.state().statusText.isEmpty());

    // A dragged stem shows its hint; dropped, one stem goes straight to its analysis.
    const juce::StringArray one { stems[0].getFullPathName() };
    EXPECT_TRUE (e.isInterestedInFileDrag (one));
    e.fileDragEnter (one, 0, 0);
    EXPECT_TRUE (e.state().fileDragActive);
    EXPECT_EQ (e.state().fileDragTitle, "IMPORT STEM");
    // The drop has to remove the hint at once, while the analysis it starts is still running.
    e.filesDropped (one, 0, 0);
    EXPECT_FALSE (e.state().fileDragActive);
    EXPECT_TRUE (e.isJobRunning());
    ASSERT_TRUE (rig.runUntil ([&] { return e.getImportReview() != nullptr && rig.jobIdle(); }));
    EXPECT_FALSE (e.isInterestedInFileDrag ({ text.getFullPathName() }));

    // A drop while the review is open is answered, not taken.
    e.filesDropped ({ stems[1].getFullPathName() }, 0, 0);
    EXPECT_EQ (e.state().statusText, "FINISH CURRENT OPERATION BEFORE IMPORT");
    // The review must still show the first stem and not the dropped one.
    EXPECT_EQ (e.getImportReview()->getAnalysis().sourceFiles[0], stems[0]);
}

TEST (StemImportFlow, WavAndFlacStemsEndAsTheReviewedMatrixAndASecondImportAsksFirst)
{
    FlowRig rig;
    auto& e = *rig.editor;
    auto& session = rig.harness.session();
    // Both passes use the same rig on purpose: the WAV pass fills an empty matrix, and the FLAC
    // pass then finds recorded audio and has to go through the question.
    for (const char* extension : { ".wav", ".flac" })
    {
        SCOPED_TRACE (extension);
        const auto stems = writeImportTestStems (freshFolder ("stems"), extension);
        if (session.hasRecordedAudio())
        {
            // A recorded matrix is replaced only after REPLACE.
            e.importSourceFiles ({});
            auto* dialog = dynamic_cast<ChoiceDialogComponent*> (e.replaceMatrixConfirmation.get());
            ASSERT_NE (dialog, nullptr);
            EXPECT_EQ (dialog->getTitle(), "REPLACE CURRENT MATRIX");
            // The 20 samples are what the first pass imported: 21 hits less the excluded ghost
            // note, filling 5 columns by 4 rows.
            EXPECT_EQ (dialog->getMessage(), "The current matrix contains 20 unexported samples.\nLoading new audio will replace the entire matrix.");
            e.importSourceFiles ({});
            EXPECT_EQ (e.replaceMatrixConfirmation.get(), dialog) << "asked once";
            // The chooser opens only some time after the click on REPLACE, so the test notes the
            // number of requests and waits for it to grow.
            const auto chooserRequests = rig.fake.requests.size();
            dialog->getButton (0).triggerClick();
            ASSERT_TRUE (rig.runUntil ([&] { return rig.fake.requests.size() > chooserRequests; }, 3000));
            EXPECT_EQ (e.replaceMatrixConfirmation, nullptr);
            rig.fake.answer ({}); // the chooser is left; the stems below come through the lead menu's choice
        }
        else
        {
            // The seventh slot selected in the second bank, then the first bank shown again.
            e.slotStrip().selectSlot (6, true);
            // Going back to the first bank leaves slot 6 remembered for the second. Without this,
            // the check at the end that the import resets both banks would pass even if nothing
            // were reset.
            e.selectSlotBank (0);
            ASSERT_EQ (e.slotStrip().bankLastSlot[1], 6);
        }
        auto* review = rig.analyse (stems);
        ASSERT_NE (review, nullptr);
        EXPECT_EQ (review->getAnalysis().hits.size(), 21u);
        reviewGeneratedStems (*review);
        // A copy, because confirming closes the review and its analysis goes with it.
        const auto reviewed = review->getAnalysis();

        // Return confirms like the button does, and the review is closed before the call comes
        // back, while the import goes on as a job.
        EXPECT_TRUE (review->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
        EXPECT_EQ (e.getImportReview(), nullptr);
        EXPECT_TRUE (e.isJobRunning());
        ASSERT_TRUE (rig.runUntil ([&] { return rig.jobIdle(); }));

        EXPECT_EQ (session.getColumnCount(), 5);
        EXPECT_EQ (session.getRowCount(), 4);
        EXPECT_EQ (rig.matrixTakes(), expectedTakes (reviewed));
        EXPECT_EQ (e.velocitySlider.getValue(), 5.0);
        EXPECT_EQ (e.roundRobinSlider.getValue(), 4.0);
        EXPECT_EQ (e.state().selectedSlot, 0);
        // -1 means that no cell is selected after the import.
        EXPECT_EQ (e.state().selectedColumn, -1);
        EXPECT_EQ (session.getSlotStatus (1).name, "Overheads");
        EXPECT_EQ (e.state().slotBank, 0);
        EXPECT_TRUE (e.slotBankButtons[0].getToggleState());
        EXPECT_FALSE (e.slotBankButtons[1].getToggleState());
        EXPECT_EQ (e.slotStrip().bankLastSlot, (std::array<int, 2> { 0, 5 })) << "each bank starts from its first slot";
    }
}

TEST (StemImportFlow, ConfirmWhileAnotherJobRunsKeepsTheReviewOpen)
{
    FlowRig rig;
    auto& e = *rig.editor;
    const auto stems = writeImportTestStems (freshFolder ("stems"), ".wav");
    auto* review = rig.analyse (stems);
    ASSERT_NE (review, nullptr);
    reviewGeneratedStems (*review);
    const auto reviewed = review->getAnalysis();

    // Another job holds the runner.
    std::promise<void> release;
    // A shared future can be copied into the job's function, which a plain future can't.
    auto gate = release.get_future().share();
    // The job blocks until the promise is fulfilled. If an ASSERT ends the test early, the promise
    // is destroyed before the rig, which also wakes the job, so the rig's teardown doesn't wait
    // for it forever.
    ASSERT_TRUE (rig.harness.processor().getJobs().start ("OTHER WORK", [gate] (auto&, auto&) { gate.wait(); return juce::Result::ok(); }).wasOk());

    click (review->confirmButton);
    ASSERT_EQ (e.getImportReview(), review) << "the reviewed work stays";
    EXPECT_TRUE (review->isVisible());
    // The notice contains the name of the job that holds the runner.
    EXPECT_EQ (review->getNotice(), "WAIT FOR OTHER WORK TO FINISH");
    EXPECT_FALSE (rig.harness.session().hasRecordedAudio());
    // The user's exclusion must survive the refused confirm, or the second attempt would import
    // the ghost note.
    EXPECT_EQ (review->getAnalysis().hits[(size_t) importGhostNote].excludedByUser, true);

    // Once the runner is free the same review imports.
    release.set_value();
    // The second confirm must wait until the other job has really ended, or it would be refused
    // again.
    ASSERT_TRUE (rig.runUntil ([&] { return rig.jobIdle(); }));
    click (review->confirmButton);
    EXPECT_EQ (e.getImportReview(), nullptr);
    ASSERT_TRUE (rig.runUntil ([&] { return rig.jobIdle(); }));
    EXPECT_EQ (rig.matrixTakes(), expectedTakes (reviewed));
}

TEST (StemImportFlow, AnM4aLeadIsAuditionedAsAJobAndTheSoundEndsWithTheReview)
{
    FlowRig rig;
    const auto stems = writeImportTestStems (freshFolder ("stems"), ".wav");
    const auto lead = encodeM4a (stems[0]);
    ASSERT_TRUE (lead.existsAsFile()) << "ffmpeg could not write the M4A stem";
    auto* review = rig.analyse ({ lead });
    ASSERT_NE (review, nullptr);
    ASSERT_EQ (review->getAnalysis().hits.size(), 21u);

    auto& session = rig.harness.session();
    click (review->auditionButton);
    ASSERT_TRUE (review->isAuditionEnabled());
    // With AUDITION on, pressing a hit in the waveform both focuses it and plays it.
    review->pressWaveform (onsetOf (*review, 17), {});
    review->releaseWaveform();
    EXPECT_TRUE (review->isAuditionRunning()) << "read and rendered off the message thread";
    ASSERT_TRUE (rig.runUntil ([&] { return ! review->isAuditionRunning(); }));
    EXPECT_TRUE (session.isPreviewPlaying());

    // Space plays the focused hit again; turning AUDITION off stops it.
    EXPECT_TRUE (review->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    // The hit is rendered again as a job, so the preview is checked only once that job is over.
    ASSERT_TRUE (rig.runUntil ([&] { return ! review->isAuditionRunning(); }));
    EXPECT_TRUE (session.isPreviewPlaying());
    click (review->auditionButton);
    EXPECT_FALSE (session.isPreviewPlaying());

    // Closing the review while a hit is being read leaves no sound behind.
    click (review->auditionButton);
    review->auditionFocusedHit();
    // The review has to close while the job is still running; otherwise the check after it would
    // prove nothing about a late result.
    ASSERT_TRUE (review->isAuditionRunning());
    rig.editor->closeImportAnalysis();
    // Waiting for the job gives its late result every chance to start the sound before the last
    // check.
    ASSERT_TRUE (rig.runUntil ([&] { return rig.jobIdle(); }));
    EXPECT_FALSE (session.isPreviewPlaying());
}

TEST (StemImportFlow, AuditionPlaysTheFocusedHitFromEveryFormatTheImportReads)
{
    // The same kick microphone in every format the import reads; the WAV's audition is the reference.
    const auto folder = freshFolder ("formats");
    const auto wav = writeImportTestStems (folder.getChildFile ("wav"), ".wav")[0];
    struct Case
    {
        const char* name;
        juce::File lead;
        // The limits for lossy formats stay above the 0.8 that two different hits must not reach,
        // so playing the wrong hit can't pass.
        double minimumCorrelation; // lossless formats play the WAV's samples, lossy ones a close copy
    };
    const Case cases[] = {
        { "WAV", wav, 0.9999 },
        { "AIFF", writeImportTestStems (folder.getChildFile ("aiff"), ".aiff")[0], 0.9999 },
        { "FLAC", writeImportTestStems (folder.getChildFile ("flac"), ".flac")[0], 0.9999 },
        { "Ogg Vorbis", encodeWithFfmpeg (wav, "ogg", { "-c:a", "libvorbis", "-q:a", "8" }), 0.9 },
        { "MP3", encodeWithFfmpeg (wav, "mp3", { "-c:a", "libmp3lame", "-b:a", "320k" }), 0.9 },
        { "M4A", encodeM4a (wav), 0.9 },
    };

    FlowRig rig;
    auto& session = rig.harness.session();
    // Half a second is 24000 samples at 48 kHz.
    constexpr int hit = 17, length = 24000; // a hit of the loudest layer; half a second of what plays
    // Both are filled in the first pass, so the WAV must stay first in the table.
    std::vector<float> reference, neighbour;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (c.lead.existsAsFile()) << "the stem could not be written";
        auto* review = rig.analyse ({ c.lead });
        ASSERT_NE (review, nullptr);
        ASSERT_EQ (review->getAnalysis().hits.size(), 21u);

        auto audition = [&] (int index) {
            // Each analysis opens a new review with AUDITION off. A second click would turn it off
            // again, so the button is pressed only when needed, as when the first pass plays two
            // hits.
            if (! review->isAuditionEnabled())
                click (review->auditionButton);
            review->pressWaveform (onsetOf (*review, index), {});
            review->releaseWaveform();
            EXPECT_TRUE (review->isAuditionRunning()) << "read and rendered off the message thread";
            EXPECT_TRUE (rig.runUntil ([&] { return ! review->isAuditionRunning() && rig.jobIdle(); }));
            EXPECT_TRUE (session.isPreviewPlaying());
            // The output is taken right after the preview starts, so each recording begins at
            // about the same point of the hit.
            return renderOutput (rig.harness, length);
        };
        const auto played = audition (hit);
        if (reference.empty())
        {
            reference = played;
            // This checks the measure itself: if neighbouring hits correlated as well as copies
            // do, a match would say nothing about which hit was played.
            neighbour = audition (hit + 1);
            ASSERT_LT (correlationWith (reference, neighbour), 0.8) << "two hits of one layer are told apart";
        }
        EXPECT_GE (correlationWith (reference, played), c.minimumCorrelation);
        // A high correlation shows the same shape but not the same loudness, so the energy is
        // compared as well, to within 1 dB.
        EXPECT_NEAR (energyDb (played), energyDb (reference), 1.0);
        // Closing the review inside the loop lets the next format start with a new one.
        rig.editor->closeImportAnalysis();
        EXPECT_FALSE (session.isPreviewPlaying()) << "the sound ends with the review";
    }
}
