// Saving and opening a project: the processor's snapshot and installation around
// the document, the container and the platform's safe replace.
#include "session/Session.h"

#include "platform/AtomicFile.h"
#include "platform/SecureRandom.h"
#include "project/ProjectContainer.h"
#include "project/ProjectDocument.h"
#include "project/ProjectLeftovers.h"

#include <optional>

#include <stdexcept>
#include <unistd.h>

namespace
{
[[noreturn]] void fail (const char* message) { throw std::runtime_error (message); }

// An exclusively created, empty file beside the target: name, "_temp", random digits, extension.
// The note names each candidate before it is created, so that a killed save leaves nothing unknown.
juce::File createTemporaryBeside (const juce::File& target, vorel::project::PendingSaveNote& note)
{
    // Each round tries a fresh name, because exclusive creation fails on one that is already
    // taken. If no digits come back or the note cannot be written, the loop ends early. Whichever
    // way it ends without a file, the function throws, so the caller never gets an empty path.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const auto digits = vorel::platform::randomHex (8);
        if (digits.empty())
            break;
        // For a target "song.abc" and the digits "1f2e" the candidate is "song_temp1f2e.abc".
        const auto temp = vorel::platform::siblingFile (target, target.getFileNameWithoutExtension() + "_temp"
                                                                    + juce::String (digits) + target.getFileExtension());
        if (! note.record (temp))
            break;
        const auto fd = vorel::platform::createExclusive (temp, 0666);
        // Only the reserved name is needed here. The descriptor is closed at once and the archive
        // is written later through the path.
        if (fd >= 0)
        {
            ::close (fd);
            return temp;
        }
    }
    fail ("Cannot write project");
}

// Deletes the temporary file unless it was moved into place.
struct TemporaryGuard
{
    // An empty File means there is nothing to clean up, as before the temporary is created and
    // after it has become the project.
    juce::File file;
    // Runs on success and failure alike. A throw after creation leaves the path set, so the
    // half-written file goes; a finished save has cleared it.
    ~TemporaryGuard()
    {
        if (file != juce::File() && vorel::platform::pathExists (file))
            file.deleteFile();
    }
};
} // namespace

// Copies the session into a document under short locks, writes that to a temporary file, verifies
// it and only then replaces the target. A failure at any earlier step leaves the previous project
// file in place. Failures thrown as std::exception come back as false with their text in error.
bool vorel::Session::writeProject (const juce::File& requestedTarget, const juce::XmlElement& editorState,
                                        juce::String& error)
{
    const Operation operation (*this);
    // Comes before the capture check and the snapshot, so that both see the state it leaves
    // behind.
    settleTakeCommits();
    using namespace vorel::project;
    // Released in reverse: the temporary file, then the note naming it, then the staging folder.
    std::shared_ptr<Directory> staging;
    // Empty until the staging folder exists, since the note is constructed from it. Declaring all
    // three outside the try block keeps them alive through the catch, so the release order above
    // holds on both paths.
    std::optional<PendingSaveNote> note;
    TemporaryGuard temporary;
    try
    {
        if (engine.isArmed() || isTakeInProgress())
            fail ("Pause capture before saving");

        // A link is saved through: the file it leads to is replaced, in its own folder.
        const auto target = vorel::platform::replacementTarget (requestedTarget);
        // An empty File counts as no usable target and ends the save before the staging folder is
        // made.
        if (target == juce::File())
            fail ("Cannot write project");

        staging = std::make_shared<Directory>();
        ProjectDocument doc;
        doc.state = writeStateXml();
        doc.editor = std::make_unique<juce::XmlElement> (editorState);

        doc.sourceMode = sourceMode.load();
        doc.captureMode = captureMode.load();
        doc.review = reviewing.load();
        doc.stopped = stoppedFlag.load();
        doc.retakeStart = retakeStartIndex.load();
        doc.retakeNext = retakeNextIndex.load();
        doc.retakeEnd = retakeEndIndex.load();
        doc.lastRecording = lastRecordingFlag.load();
        doc.preserveAssignments = preserveAssignments.load();
        doc.importedSlotMask = stemImporter.importedSlotMask.load();
        doc.offlineRetrigger = stemImporter.importRetriggerMs;
        doc.noiseMask = importNoiseMask.load();
        for (size_t s = 0; s < kNumSlots; ++s)
            doc.offlineNoise[s] = importNoiseFloorDb[s];

        {
            // These are copied under one lock because they belong together: the position table
            // holds indices into cells, and a table from another moment could point to the wrong
            // cell.
            const auto lock = matrixStore.read();
            doc.cells = cells;
            doc.positionTable = positionTable;
            doc.nextSourceOrder = nextSourceOrder;
        }
        {
            const auto lock = matrixStore.read();
            // The punch data is saved only while the target model is valid. On opening, hasPunch
            // decides whether the model and cursor are restored at all.
            if (targetModelValid.load())
            {
                doc.hasPunch = true;
                // Only the value 1 counts as active. Opening stores 1 or 0, so any other mode
                // comes back as 0.
                doc.punch.active = punchMode.load() == 1;
                doc.punch.column = captureCursorColumn.load();
                doc.punch.row = captureCursorRow.load();
                doc.punch.index = captureCursorIndex.load();
                doc.punch.model = targetModel;
            }
        }
        {
            const auto lock = matrixStore.read();
            doc.dynamics = dynamicsSettings;
            doc.appliedDynamics = appliedDynamicsSettings;
            doc.dynamicsPending = dynamicsEditPending.load();
        }
        {
            // The import analysis has a mutex of its own. The matrix lock has been released by
            // now, so saving sets up no locking order between the two.
            const std::lock_guard<std::mutex> lock (stemImporter.importAnalysisMutex);
            doc.sourceFiles = stemImporter.importSourceFiles;
            doc.analysis = stemImporter.importAnalysis;
            doc.import.valid = stemImporter.importAnalysisValid;
            doc.import.processingValid = stemImporter.importProcessingValid;
            doc.import.lead = stemImporter.importLeadIndex;
            doc.import.offset = stemImporter.importOffsetMs;
            doc.import.fade = stemImporter.importFadeMs;
            doc.import.curve = stemImporter.importFadeCurve;
            doc.import.noiseEnabled = stemImporter.importNoiseEnabled;
            doc.import.noise = stemImporter.importNoiseDb;
        }
        doc.midi = instrumentControl.getMidiSamplingSettings();
        for (size_t s = 0; s < kNumSlots; ++s)
            doc.routes[s] = instrumentControl.instrumentRouteBus[s].load();

        // The media and sources go straight from the snapshot into the archive, CRCs taken on the
        // way; one streamed read of the written file verifies it. The staging folder holds only the
        // note that names the temporary file.
        auto members = projectDocumentMembers (doc);

        note.emplace (*staging);
        temporary.file = createTemporaryBeside (target, *note);
        // Read back from the page cache while the file goes to disk.
        writeProjectArchive (std::move (members), temporary.file,
                             [&temporary] { readProjectArchive (temporary.file, {}, true, {}); });

        // A re-save keeps the previous file's permission bits.
        if (! vorel::platform::copyPermissionBits (target, temporary.file)
            || ! vorel::platform::replaceFileWith (temporary.file, target))
            fail ("Cannot replace project; previous file was preserved");
        // The temporary has become the target. Clearing the path disarms the guard, which would
        // otherwise still look for the old name.
        temporary.file = juce::File();
        error.clear();
        return true;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}

// Unpacks the archive into a staging folder and parses it into a document before any session
// member is overwritten, then installs the document piece by piece. A file rejected during reading
// therefore costs the user nothing but the message in error. The progress callback may be empty.
bool vorel::Session::readProject (const juce::File& file, juce::String& error,
                                       const std::function<void (float, const juce::String&)>& progress)
{
    const Operation operation (*this);
    settleTakeCommits();
    using namespace vorel::project;
    const auto report = [&] (float fraction, const juce::String& text)
    {
        if (progress)
            progress (fraction, text);
    };

    try
    {
        // A sampling run of the hosted instrument would go on filling the opened matrix.
        if (engine.isArmed() || isTakeInProgress() || instrument.preRunActive.load() || instrument.samplingActive.load()
            || instrument.busy.load())
            fail ("Pause capture before opening a project");

        // Phase 1: read and check everything; the processor does not change.
        report (0.0f, "READING PROJECT");
        // This local owns the folder until installation is done and then hands it to
        // projectDirectory. After a failure it is the one that lets go of it.
        auto staging = std::make_shared<Directory>();
        // Unpacking fills the first fifth of the progress range: a fraction of 0.5 is reported as
        // 0.1.
        readProjectArchive (file, staging->getFolder(), false,
                            [&] (float f) { report (0.2f * f, "READING PROJECT"); });

        // Both defaults come from the session as it stands before the reset further down.
        DocumentDefaults defaults;
        defaults.midi = instrumentControl.getMidiSamplingSettings();
        {
            const auto lock = matrixStore.write();
            defaults.punchModel = targetModel;
        }
        // The callback itself is passed on, not the wrapper above, so the loader has to cope with
        // an empty one.
        auto doc = loadProjectDocument (staging->getFolder(), defaults, progress);

        // Phase 2: install.
        report (0.95f, "RESTORING MATRIX");
        // The reset must precede every restored value, since a later one could discard what has
        // been installed.
        resetSession();
        readStateXml (*doc.state);

        {
            const auto lock = matrixStore.write();
            // Moved, not copied, because cells carry audio. Nothing below may read doc.cells
            // again; the counts come from doc.columns, doc.rows and doc.placedPositions.
            cells = std::move (doc.cells);
            positionTable = doc.positionTable;
            nextSourceOrder = doc.nextSourceOrder;
            // Undo history belongs to the cells just replaced. A leftover retake entry would let
            // undoRetake put a cell of the former project into this matrix.
            retakeUndoStack.clear();
            dynamicsGainUndo.clear();
            dynamicsSettingsUndo.clear();
            dynamicsSettings = doc.dynamics;
            appliedDynamicsSettings = doc.appliedDynamics;
            dynamicsEditPending.store (doc.dynamicsPending);
        }

        restoreReviewState (doc.review, captureModeFromInt (doc.captureMode));
        stoppedFlag.store (doc.stopped);
        retakeStartIndex.store (doc.retakeStart);
        retakeNextIndex.store (doc.retakeNext);
        retakeEndIndex.store (doc.retakeEnd);
        {
            // Follows the three stores above, so that the cursor update sees the opened retake
            // range.
            const auto lock = matrixStore.write();
            updateRetakeCursor();
        }

        const auto positions = doc.columns * doc.rows;
        lastRecordingFlag.store (doc.lastRecording);
        preserveAssignments.store (doc.preserveAssignments);
        sourceMode.store (doc.sourceMode);
        matrixStore.setFilledCellCount (doc.placedPositions);
        // Complete means that every position is taken: 12 columns by 4 rows need 48 placed
        // positions.
        matrixComplete.store (doc.placedPositions == positions);
        stemImporter.importedSlotMask.store (doc.importedSlotMask);
        stemImporter.importRetriggerMs = doc.offlineRetrigger;
        importNoiseMask.store (doc.noiseMask);
        for (size_t s = 0; s < kNumSlots; ++s)
            importNoiseFloorDb[s] = doc.offlineNoise[s];

        {
            // Flags, offsets and analysis change in one locked step, so a reader holding the mutex
            // does not meet new analysis with old offsets.
            const std::lock_guard<std::mutex> lock (stemImporter.importAnalysisMutex);
            stemImporter.importSourceFiles = doc.sourceFiles;
            stemImporter.importAnalysis = std::move (doc.analysis);
            stemImporter.importAnalysisValid = doc.import.valid;
            stemImporter.importProcessingValid = doc.import.processingValid;
            stemImporter.importLeadIndex = doc.import.lead;
            stemImporter.importOffsetMs = doc.import.offset;
            stemImporter.importFadeMs = doc.import.fade;
            stemImporter.importFadeCurve = doc.import.curve;
            stemImporter.importNoiseEnabled = doc.import.noiseEnabled;
            stemImporter.importNoiseDb = doc.import.noise;
        }

        instrumentControl.setMidiSamplingSettings (doc.midi);
        instrumentControl.restoreInstrumentRoutes (doc.routes);

        if (doc.hasPunch)
        {
            const auto lock = matrixStore.write();
            // Copied field by field because the bounds and half widths are taken over only when
            // doc.punch.targetModel is at least 4. Otherwise they are recomputed.
            auto& m = targetModel;
            const auto& f = doc.punch.model;
            m.current = f.current;
            m.target = f.target;
            m.minimum = f.minimum;
            m.maximum = f.maximum;
            m.suggestion = f.suggestion;
            m.valid = f.valid;
            m.editable = f.editable;
            m.suggested = f.suggested;
            m.uncertain = f.uncertain;
            captureCursorColumn.store (doc.punch.column);
            captureCursorRow.store (doc.punch.row);
            captureCursorIndex.store (doc.punch.index);
            punchMode.store (doc.punch.active ? 1 : 0);
            if (doc.punch.targetModel >= 4)
            {
                m.lowerBound = f.lowerBound;
                m.upperBound = f.upperBound;
                m.halfWidth = f.halfWidth;
            }
            else
            {
                // Older files: bounds from the installed cells, targets pulled into the windows.
                recomputeTargetModel();
                for (size_t c = 0; c < (size_t) doc.columns; ++c)
                {
                    // Validity is read from m, which the recomputation has just updated, while the
                    // wanted target comes from f, the document's untouched copy.
                    if (! m.valid[c])
                        continue;
                    // A window reaches one half width to each side of its target, so the target
                    // must stay that far inside the bounds. With bounds of -40 and -10 and a half
                    // width of 3, targets may run from -37 to -13. A stored -5 becomes -13, with a
                    // window from -16 to -10.
                    const auto low = m.lowerBound[c] + m.halfWidth[c];
                    const auto high = m.upperBound[c] - m.halfWidth[c];
                    // Bounds closer together than two half widths put low above high, a range
                    // jlimit does not accept. Low wins then: bounds 0 and 4 with a half width of 3
                    // give the target 3 and a window from 0 to 6, past the upper bound.
                    const auto t = low > high ? low : juce::jlimit (low, high, f.target[c]);
                    m.target[c] = t;
                    m.minimum[c] = t - m.halfWidth[c];
                    m.maximum[c] = t + m.halfWidth[c];
                }
            }
            // Raised once the model is filled, because writeProject, for one, tests this flag
            // before copying the model.
            targetModelValid.store (true);
            setPunchColumn (doc.punch.column);
        }

        {
            // Path, editor text and folder change together and last. A file rejected while reading
            // leaves the remembered path alone.
            const std::lock_guard<std::mutex> lock (projectMutex);
            projectDirectory = std::move (staging);
            editorStateText = doc.editorText;
            projectFile = file;
        }

        // applyCellProcessing compares this counter with its starting value, so a job begun on the
        // former matrix would refuse to store its results.
        matrixStore.raiseChangeCounter();
        error.clear();
        report (1.0f, "PROJECT LOADED");
        return true;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}

// projectMutex guards the path, editor text, fingerprint and folder reference. The getters return
// copies made under it, which later changes do not affect.
juce::File vorel::Session::getProjectFile() const
{
    const std::lock_guard<std::mutex> lock (projectMutex);
    return projectFile;
}

// writeProject does not set the path, so after a save under a new name the caller has to do it
// here.
void vorel::Session::setProjectFile (const juce::File& file)
{
    const Operation operation (*this);
    const std::lock_guard<std::mutex> lock (projectMutex);
    projectFile = file;
}

// Filled by readProject from the opened document. writeProject takes the editor state as an
// argument and does not read this text.
juce::String vorel::Session::getEditorStateText() const
{
    const std::lock_guard<std::mutex> lock (projectMutex);
    return editorStateText;
}

void vorel::Session::setEditorStateText (const juce::String& text)
{
    const Operation operation (*this);
    const std::lock_guard<std::mutex> lock (projectMutex);
    editorStateText = text;
}

juce::String vorel::Session::getSavedFingerprint() const
{
    const std::lock_guard<std::mutex> lock (projectMutex);
    return savedFingerprint;
}

// The string is kept and handed back as given; neither writeProject nor readProject sets it
// directly.
void vorel::Session::setSavedFingerprint (const juce::String& fingerprint)
{
    const Operation operation (*this);
    const std::lock_guard<std::mutex> lock (projectMutex);
    savedFingerprint = fingerprint;
}

// The caller shares ownership, so the folder object outlives a release or another opened project
// for as long as the caller holds it. The result is null once the folder has been released.
std::shared_ptr<vorel::project::Directory> vorel::Session::getProjectDirectory() const
{
    const std::lock_guard<std::mutex> lock (projectMutex);
    return projectDirectory;
}


void vorel::Session::releaseProjectDirectory()
{
    // Declared outside the locked block so that the reference is dropped after the mutex is free.
    // If it was the last one, the Directory destructor runs then and does not hold up other users
    // of the mutex.
    std::shared_ptr<vorel::project::Directory> released;
    {
        const std::lock_guard<std::mutex> lock (projectMutex);
        released = std::move (projectDirectory);
    }
}
