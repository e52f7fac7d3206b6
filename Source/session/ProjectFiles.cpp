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
// Both writeProject and readProject catch this as std::exception and hand the text on through
// Result::fail, so the message must suit the caller. Being noreturn, it also lets
// createTemporaryBeside end without a return value.
[[noreturn]] void fail (const char* message) { throw std::runtime_error (message); }

// An exclusively created, empty file beside the target: name, "_temp", random digits, extension.
// The note names each candidate before it is created, so that a killed save leaves nothing unknown.
juce::File createTemporaryBeside (const juce::File& target, vorel::project::PendingSaveNote& note)
{
    // A name that cannot be created costs one attempt, and the next pass draws new digits. Missing
    // random digits or a note that cannot be recorded end the loop at once; both ways out reach
    // the same fail below.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const auto digits = vorel::platform::randomHex (8);
        if (digits.empty())
            break;
        // For a target "Song.abc" and digits "1f2e" the candidate is "Song_temp1f2e.abc".
        const auto temp = vorel::platform::siblingFile (target, target.getFileNameWithoutExtension() + "_temp"
                                                                    + juce::String (digits) + target.getFileExtension());
        if (! note.record (temp))
            break;
        const auto fd = vorel::platform::createExclusive (temp, 0666);
        // Zero is a valid descriptor, hence >= 0. The descriptor only claims the name and is
        // closed straight away; the archive writer later works from the path.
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
    // A default File means there is nothing to delete. That is the state before a temporary exists
    // and again after writeProject has moved it into place.
    juce::File file;
    // Runs on normal return and after a caught exception alike, so the failure paths in
    // writeProject need no cleanup of their own.
    ~TemporaryGuard()
    {
        if (file != juce::File() && vorel::platform::pathExists (file))
            file.deleteFile();
    }
};
} // namespace

// Copies the session into a ProjectDocument, turns that into archive members, writes and verifies
// them in a temporary file, and only then replaces the target. A failure before the replace
// therefore leaves the previous project untouched. Permission bits are copied before the replace,
// while the old file is still there to read them from. projectFile and savedFingerprint are not
// updated here; they have their own setters.
juce::Result vorel::ProjectFiles::writeProject (const juce::File& requestedTarget, const juce::XmlElement& editorState)
{
    const Session::Operation operation (session);
    // Comes before the take check below, so that isTakeInProgress is asked after pending commits
    // have been settled.
    session.settleTakeCommits();
    using namespace vorel::project;
    // Released in reverse: the temporary file, then the note naming it, then the staging folder.
    std::shared_ptr<Directory> staging;
    // Optional because the note is built on the staging folder, which is not created until the
    // early checks have passed.
    std::optional<PendingSaveNote> note;
    TemporaryGuard temporary;
    try
    {
        if (session.engine.isArmed() || session.isTakeInProgress())
            fail ("Pause capture before saving");

        // A link is saved through: the file it leads to is replaced, in its own folder.
        const auto target = vorel::platform::replacementTarget (requestedTarget);
        // A default File here means no replaceable target was found; stopping now avoids creating
        // a staging folder for nothing.
        if (target == juce::File())
            fail ("Cannot write project");

        staging = std::make_shared<Directory>();
        ProjectDocument doc;
        doc.state = session.writeStateXml();
        // The copy is deep, so the document owns its editor tree independently of the caller's
        // element.
        doc.editor = std::make_unique<juce::XmlElement> (editorState);

        doc.sourceMode = session.sourceMode.load();
        doc.captureMode = session.captureMode.load();
        doc.review = session.reviewing.load();
        doc.stopped = session.stoppedFlag.load();
        doc.retakeStart = session.retakeStartIndex.load();
        doc.retakeNext = session.retakeNextIndex.load();
        doc.retakeEnd = session.retakeEndIndex.load();
        doc.lastRecording = session.lastRecordingFlag.load();
        doc.preserveAssignments = session.preserveAssignments.load();
        doc.importedSlotMask = session.stemImporter.importedSlotMask.load();
        doc.offlineRetrigger = session.stemImporter.importRetriggerMs;
        doc.noiseMask = session.importNoiseMask.load();
        for (size_t s = 0; s < kNumSlots; ++s)
            doc.offlineNoise[s] = session.importNoiseFloorDb[s];

        {
            // Cells, position table and next source order come from one snapshot and so agree with
            // each other. Reading them through separate snapshots could pair cells with a table
            // from another moment.
            const auto view = session.matrixStore.snapshot();
            doc.cells = view->cells;
            doc.positionTable = view->positionTable;
            doc.nextSourceOrder = view->nextSourceOrder;
        }
        {
            const auto lock = session.matrixStore.read();
            // Without a valid model no punch data is stored, and readProject then skips its punch
            // block.
            if (session.targetModelValid.load())
            {
                doc.hasPunch = true;
                // Only punchIn is kept, as a flag. Any other mode is saved as inactive and comes
                // back as PunchMode::none.
                doc.punch.active = session.punchMode.load() == PunchMode::punchIn;
                doc.punch.column = session.captureCursorColumn.load();
                doc.punch.row = session.captureCursorRow.load();
                doc.punch.index = session.captureCursorIndex.load();
                doc.punch.model = session.targetModel;
            }
        }
        {
            // One lock covers both settings and the pending flag, so the flag matches the pair it
            // describes.
            const auto lock = session.matrixStore.read();
            doc.dynamics = session.dynamicsSettings;
            doc.appliedDynamics = session.appliedDynamicsSettings;
            doc.dynamicsPending = session.dynamicsEditPending.load();
        }
        {
            // The same mutex guards these fields when readProject installs them; a new import
            // field belongs inside both blocks.
            const std::lock_guard<std::mutex> lock (session.stemImporter.importAnalysisMutex);
            doc.sourceFiles = session.stemImporter.importSourceFiles;
            doc.analysis = session.stemImporter.importAnalysis;
            doc.import.valid = session.stemImporter.importAnalysisValid;
            doc.import.processingValid = session.stemImporter.importProcessingValid;
            doc.import.lead = session.stemImporter.importLeadIndex;
            doc.import.offset = session.stemImporter.importOffsetMs;
            doc.import.fade = session.stemImporter.importFadeMs;
            doc.import.curve = session.stemImporter.importFadeCurve;
            doc.import.noiseEnabled = session.stemImporter.importNoiseEnabled;
            doc.import.noise = session.stemImporter.importNoiseDb;
        }
        doc.midi = session.instrumentControl.getMidiSamplingSettings();
        for (size_t s = 0; s < kNumSlots; ++s)
            doc.routes[s] = session.instrumentControl.instrumentRouteBus[s].load();

        // The media and sources go straight from the snapshot into the archive, CRCs taken on the
        // way; one streamed read of the written file verifies it. The staging folder holds only the
        // note that names the temporary file.
        auto members = projectDocumentMembers (doc);

        // Must exist before createTemporaryBeside, which records each candidate name in it.
        note.emplace (*staging);
        // From here the guard owns the file, so a throw while writing, verifying or replacing
        // removes it.
        temporary.file = createTemporaryBeside (target, *note);
        // Read back from the page cache while the file goes to disk.
        writeProjectArchive (std::move (members), temporary.file,
                             [&temporary] { readProjectArchive (temporary.file, {}, true, {}); });

        // A re-save keeps the previous file's permission bits.
        if (! vorel::platform::copyPermissionBits (target, temporary.file)
            || ! vorel::platform::replaceFileWith (temporary.file, target))
            fail ("Cannot replace project; previous file was preserved");
        // The file now lives under the target's name, so the guard is disarmed before it is
        // destroyed.
        temporary.file = juce::File();
        return juce::Result::ok();
    }
    catch (const std::exception& e)
    {
        return juce::Result::fail (e.what());
    }
}

// Works in two phases: everything that can be checked is unpacked and parsed into doc first, then
// the session is reset and filled from it. New checks that may fail belong before resetSession,
// because nothing here brings the earlier state back after it.
juce::Result vorel::ProjectFiles::readProject (const juce::File& file,
                                               const std::function<void (float, const juce::String&)>& progress)
{
    const Session::Operation operation (session);
    session.settleTakeCommits();
    using namespace vorel::project;
    // The callback may be empty, and calling an empty std::function throws, so the wrapper tests
    // it first.
    const auto report = [&] (float fraction, const juce::String& text)
    {
        if (progress)
            progress (fraction, text);
    };

    try
    {
        // A sampling run of the hosted instrument would go on filling the opened matrix.
        if (session.engine.isArmed() || session.isTakeInProgress() || session.instrument.preRunActive.load() || session.instrument.samplingActive.load()
            || session.instrument.busy.load())
            fail ("Pause capture before opening a project");

        // Phase 1: read and check everything; the processor does not change.
        report (0.0f, "READING PROJECT");
        auto staging = std::make_shared<Directory>();
        // Unpacking fills the first fifth of the progress range: a fraction of 0.5 is reported as
        // 0.1.
        readProjectArchive (file, staging->getFolder(), false,
                            [&] (float f) { report (0.2f * f, "READING PROJECT"); });

        // Fallback values for the loader, taken from the running session, so they must be gathered
        // before the reset.
        DocumentDefaults defaults;
        defaults.midi = session.instrumentControl.getMidiSamplingSettings();
        {
            const auto lock = session.matrixStore.write();
            defaults.punchModel = session.targetModel;
        }
        auto doc = loadProjectDocument (staging->getFolder(), defaults, progress);

        // Phase 2: install.
        report (0.95f, "RESTORING MATRIX");
        // The reset comes first so that it cannot wipe restored values; the stores further down
        // then override whatever the reset or the state XML set.
        session.resetSession();
        session.readStateXml (*doc.state);

        {
            const auto matrix = session.matrixStore.write();
            // doc.cells is moved from here on; later steps use doc.columns, doc.rows and
            // doc.placedPositions instead.
            matrix->cells = std::move (doc.cells);
            matrix->positionTable = doc.positionTable;
            matrix->nextSourceOrder = doc.nextSourceOrder;
            // Undo entries belong to the matrix just replaced, so they are dropped under the same
            // lock that installs the new cells.
            session.retakeUndoStack.clear();
            session.dynamicsGainUndo.clear();
            session.dynamicsSettingsUndo.clear();
            session.dynamicsSettings = doc.dynamics;
            session.appliedDynamicsSettings = doc.appliedDynamics;
            session.dynamicsEditPending.store (doc.dynamicsPending);
        }

        session.restoreReviewState (doc.review, doc.captureMode);
        session.stoppedFlag.store (doc.stopped);
        session.retakeStartIndex.store (doc.retakeStart);
        session.retakeNextIndex.store (doc.retakeNext);
        session.retakeEndIndex.store (doc.retakeEnd);
        {
            // The cursor is updated only once the cells and all three retake indexes are in place.
            const auto matrix = session.matrixStore.write();
            session.updateRetakeCursor (*matrix);
        }

        const auto positions = doc.columns * doc.rows;
        session.lastRecordingFlag.store (doc.lastRecording);
        session.preserveAssignments.store (doc.preserveAssignments);
        session.sourceMode.store (doc.sourceMode);
        session.matrixStore.setFilledCellCount (doc.placedPositions);
        // With 4 columns and 3 rows there are 12 positions: 12 placed ones mark the matrix
        // complete, 11 do not.
        session.matrixComplete.store (doc.placedPositions == positions);
        session.stemImporter.importedSlotMask.store (doc.importedSlotMask);
        session.stemImporter.importRetriggerMs = doc.offlineRetrigger;
        session.importNoiseMask.store (doc.noiseMask);
        for (size_t s = 0; s < kNumSlots; ++s)
            session.importNoiseFloorDb[s] = doc.offlineNoise[s];

        {
            const std::lock_guard<std::mutex> lock (session.stemImporter.importAnalysisMutex);
            session.stemImporter.importSourceFiles = doc.sourceFiles;
            session.stemImporter.importAnalysis = std::move (doc.analysis);
            session.stemImporter.importAnalysisValid = doc.import.valid;
            session.stemImporter.importProcessingValid = doc.import.processingValid;
            session.stemImporter.importLeadIndex = doc.import.lead;
            session.stemImporter.importOffsetMs = doc.import.offset;
            session.stemImporter.importFadeMs = doc.import.fade;
            session.stemImporter.importFadeCurve = doc.import.curve;
            session.stemImporter.importNoiseEnabled = doc.import.noiseEnabled;
            session.stemImporter.importNoiseDb = doc.import.noise;
        }

        session.instrumentControl.setMidiSamplingSettings (doc.midi);
        session.instrumentControl.restoreInstrumentRoutes (doc.routes);

        if (doc.hasPunch)
        {
            const auto matrix = session.matrixStore.write();
            // Fields are copied one by one because the bounds and half widths are taken from the
            // file only for newer models; see the branch below.
            auto& m = session.targetModel;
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
            session.captureCursorColumn.store (doc.punch.column);
            session.captureCursorRow.store (doc.punch.row);
            session.captureCursorIndex.store (doc.punch.index);
            session.punchMode.store (doc.punch.active ? PunchMode::punchIn : PunchMode::none);
            // From model 4 on, bounds and half widths are read from the file; a model 3 file takes
            // the other branch.
            if (doc.punch.targetModel >= 4)
            {
                m.lowerBound = f.lowerBound;
                m.upperBound = f.upperBound;
                m.halfWidth = f.halfWidth;
            }
            else
            {
                // Older files: bounds from the installed cells, targets pulled into the windows.
                session.recomputeTargetModel (*matrix);
                for (size_t c = 0; c < (size_t) doc.columns; ++c)
                {
                    // Columns without valid data keep what recomputeTargetModel left in them.
                    if (! m.valid[c])
                        continue;
                    // The whole window, target plus and minus the half width, has to fit between
                    // the bounds. With bounds -40 and -10 and half width 3, targets may lie from
                    // -37 to -13; a saved -12 becomes -13, giving a window of -16 to -10.
                    const auto low = m.lowerBound[c] + m.halfWidth[c];
                    const auto high = m.upperBound[c] - m.halfWidth[c];
                    // Bounds closer together than the window make low exceed high, which jlimit
                    // does not accept, so low wins: bounds -12 and -10 with half width 3 give -9.
                    // The saved f.target is used, as recomputing may have changed m.target.
                    const auto t = low > high ? low : juce::jlimit (low, high, f.target[c]);
                    m.target[c] = t;
                    m.minimum[c] = t - m.halfWidth[c];
                    m.maximum[c] = t + m.halfWidth[c];
                }
            }
            // Set once the model is filled, since writeProject takes this flag as leave to save
            // it.
            session.targetModelValid.store (true);
            session.setPunchColumn (doc.punch.column);
        }

        {
            const std::lock_guard<std::mutex> lock (projectMutex);
            // Taking over the folder keeps it past this call; had loading failed, the local
            // pointer would have dropped it. The previous project's folder loses this reference
            // here.
            projectDirectory = std::move (staging);
            editorStateText = doc.editorText;
            projectFile = file;
        }

        // Raised last, so that whoever reacts to the counter finds the complete project installed.
        session.matrixStore.raiseChangeCounter();
        report (1.0f, "PROJECT LOADED");
        return juce::Result::ok();
    }
    catch (const std::exception& e)
    {
        return juce::Result::fail (e.what());
    }
}

juce::File vorel::ProjectFiles::getProjectFile() const
{
    // Returns a copy made under the lock, so the caller may keep it while another thread changes
    // the member. The other getters work the same way.
    const std::lock_guard<std::mutex> lock (projectMutex);
    return projectFile;
}

void vorel::ProjectFiles::setProjectFile (const juce::File& file)
{
    // The operation is taken before projectMutex, the same order as in readProject. Keep it in
    // every setter, so that two threads cannot each hold one and wait for the other.
    const Session::Operation operation (session);
    const std::lock_guard<std::mutex> lock (projectMutex);
    projectFile = file;
}

juce::String vorel::ProjectFiles::getEditorStateText() const
{
    const std::lock_guard<std::mutex> lock (projectMutex);
    return editorStateText;
}

void vorel::ProjectFiles::setEditorStateText (const juce::String& text)
{
    const Session::Operation operation (session);
    const std::lock_guard<std::mutex> lock (projectMutex);
    editorStateText = text;
}

juce::String vorel::ProjectFiles::getSavedFingerprint() const
{
    const std::lock_guard<std::mutex> lock (projectMutex);
    return savedFingerprint;
}

void vorel::ProjectFiles::setSavedFingerprint (const juce::String& fingerprint)
{
    const Session::Operation operation (session);
    const std::lock_guard<std::mutex> lock (projectMutex);
    savedFingerprint = fingerprint;
}

// The caller shares ownership: the folder stays alive while it holds the pointer, even if another
// project is opened or releaseProjectDirectory runs. The pointer is null when no folder is held.
std::shared_ptr<vorel::project::Directory> vorel::ProjectFiles::getProjectDirectory() const
{
    const std::lock_guard<std::mutex> lock (projectMutex);
    return projectDirectory;
}


void vorel::ProjectFiles::releaseProjectDirectory()
{
    // Declared outside the locked scope so that, if this is the last reference, the Directory is
    // destroyed after projectMutex has been freed and other threads do not wait for it.
    std::shared_ptr<vorel::project::Directory> released;
    {
        const std::lock_guard<std::mutex> lock (projectMutex);
        released = std::move (projectDirectory);
    }
}
