// Automatic trim: plan onsets for every cell, apply all or nothing, undo the last trim.
#include "session/Session.h"

#include "analysis/AutoTrim.h"
#include "analysis/OnsetProposal.h"

#include <new>

namespace
{
// An empty callback is allowed, and the fraction is clamped to 0..1 before it is passed on.
void report (const vorel::Session::JobProgressCallback& progress, double fraction, const juce::String& text)
{
    if (progress)
        progress ((float) juce::jlimit (0.0, 1.0, fraction), text);
}
} // namespace

// Read from live state that the matrix lock does not cover, which is why applyAutoTrim asks twice.
bool vorel::Session::isCaptureBusyForTrim() const noexcept
{
    return engine.isArmed() || isTakeInProgress() || reviewing.load();
}

// Proposes a new start for each cell from its raw audio and changes no cell. The plan carries the
// change counter it was made at, and applyAutoTrim accepts it only while that counter still
// stands.
vorel::Outcome<vorel::Session::AutoTrimPlan> vorel::Session::planAutoTrim (const JobProgressCallback& progress)
{
    const Operation operation (*this);
    settleTakeCommits();
    AutoTrimPlan plan;

    // Held for the whole analysis, so the cells and the counter noted below belong together.
    const auto matrix = matrixStore.write();

    if (isCaptureBusyForTrim() || matrix->cells.empty() || instrument.samplingActive.load() || instrument.preRunActive.load()
        || instrument.busy.load())
    {
        return vorel::failure ("Auto Trim requires recorded samples in an idle matrix.");
    }

    plan.changeCounter = matrixStore.getChangeCounter();
    // Runs parallel to matrix->cells, with -1 meaning that no move is proposed for that cell.
    plan.proposedStarts.assign (matrix->cells.size(), -1);

    const int count = (int) matrix->cells.size();
    int alreadyTrimmed = 0;
    juce::StringArray lines, review;

    for (int i = 0; i < count; ++i)
    {
        const auto& cell = matrix->cells[(size_t) i];
        // This text stands when the checks below fail, so such a cell ends up in the manual list.
        juce::String status ("Raw source or lead slot unavailable");
        bool already = false;

        const int lead = juce::jlimit (0, kNumSlots - 1, (int) cell.sourceLeadSlot);
        const int first = cell.slotChannelStarts[(size_t) lead];
        const int leadChannels = cell.slotChannelCounts[(size_t) lead];
        const int Z = cell.sourceZeroStartSample;

        // The lead's channels must lie inside the raw buffer: a stereo lead starting at channel 2
        // needs at least 4 channels. The sample rate check also protects the division in the shift
        // table further down.
        if (first >= 0 && leadChannels > 0 && first + leadChannels <= cell.rawAudio.getNumChannels() && Z >= 0
            && cell.sampleRate > 0.0)
        {
            // The onset is sought in the raw audio of the lead alone, so earlier trims do not
            // alter the signal being analysed.
            const auto proposal = vorel::proposeOnset (cell.rawAudio.getArrayOfReadPointers() + first, leadChannels,
                                                       cell.rawAudio.getNumSamples(), cell.sampleRate,
                                                       cell.liveSourceStartSearchSample);
            status = proposal.status;
            const int P = proposal.sampleIndex;

            if (P >= 0)
            {
                // Distance from the current start to the proposed one in raw samples, positive
                // when the start moves later. From 480 to 720 gives 240, which is 5 ms at 48 kHz.
                const int R = P - vorel::autotrim::currentStart (cell);
                if (R == 0)
                {
                    status = "Already at proposed start";
                    already = true;
                    ++alreadyTrimmed;
                }
                else if (vorel::autotrim::isMoveSafe (cell, P))
                {
                    plan.proposedStarts[(size_t) i] = P;
                    ++plan.proposalCount;
                    status = vorel::autotrim::moveText (R, cell.sampleRate);
                }
                else
                {
                    status = "Trim would cross a tail/fade boundary; inspect manually";
                }
            }
        }

        lines.add ("Take " + juce::String (cell.sourceOrder + 1) + ": " + status);
        // A cell without a proposal needs a manual look unless it already sits at its proposed
        // start. Take numbers shown to the user count from 1, sourceOrder from 0.
        if (plan.proposedStarts[(size_t) i] < 0 && ! already)
            review.add (juce::String (cell.sourceOrder + 1));
        report (progress, (double) (i + 1) / (double) count, "ANALYSING ONSETS");
    }

    // shiftMs is indexed by matrix position while proposedStarts is indexed by cell, so the
    // position table translates between them. A cell that is not placed has a proposal but no
    // shift entry.
    const int cols = matrixStore.getColumns(), rws = matrixStore.getRows();
    for (int r = 0; r < rws; ++r)
        for (int c = 0; c < cols; ++c)
        {
            const int position = matrixPosition (c, r);
            const int index = matrix->positionTable[(size_t) position];
            if (index < 0 || index >= count || plan.proposedStarts[(size_t) index] < 0)
                continue;
            const auto& cell = matrix->cells[(size_t) index];
            // Measured from the cell's zero start, and positive when the proposal lies before it:
            // a zero start of 2400 and a proposal of 2160 at 48 kHz give +5 ms.
            plan.shiftMs[(size_t) position] =
                (double) (cell.sourceZeroStartSample - plan.proposedStarts[(size_t) index]) * 1000.0 / cell.sampleRate;
        }

    // The three counts add up to the number of cells: of 10 cells with 6 proposed and 3 already in
    // place, 1 needs review.
    plan.summary = juce::String (plan.proposalCount) + " proposed; " + juce::String (alreadyTrimmed)
                   + " already at proposed start; " + juce::String (count - plan.proposalCount - alreadyTrimmed)
                   + " need manual review.\n" + lines.joinIntoString ("\n");
    plan.reviewTakes = review.joinIntoString (", ");
    return Outcome<AutoTrimPlan>::ok (std::move (plan));
}

// Works in two passes under one write lock: the first checks each proposal and stages its new
// audio, the second swaps the staged audio in. A failure in the first pass therefore leaves the
// matrix as it was.
vorel::Reported vorel::Session::applyAutoTrim (const AutoTrimPlan& plan, const JobProgressCallback& progress)
{
    const Operation operation (*this);
    settleTakeCommits();
    stopAllPreviews();
    const auto matrix = matrixStore.write();

    // An equal counter and cell count mean that the plan's indices still name the cells that were
    // analysed.
    if (isCaptureBusyForTrim() || plan.changeCounter != matrixStore.getChangeCounter()
        || plan.proposedStarts.size() != matrix->cells.size() || plan.proposalCount < 1)
    {
        return vorel::failure ("No proposals, or matrix changed. Analyse again.");
    }

    // Holds one cell's new audio outside the matrix until all proposals have passed.
    struct StagedEdit
    {
        std::int64_t cellIndex = 0;
        int proposedStart = -1;
        juce::AudioBuffer<float> sample;
    };
    std::vector<StagedEdit> staged;
    std::vector<AutoTrimUndoEntry> undo;
    const int count = (int) matrix->cells.size();

    try
    {
        // Reserving inside the try block turns a failed allocation into the error below, before
        // any cell has changed.
        staged.reserve ((size_t) plan.proposalCount);
        undo.reserve ((size_t) plan.proposalCount);

        for (int i = 0; i < count; ++i)
        {
            const int P = plan.proposedStarts[(size_t) i];
            if (P < 0)
                continue;

            const auto& cell = matrix->cells[(size_t) i];
            const int rawLength = cell.rawAudio.getNumSamples();
            const int C = vorel::autotrim::currentStart (cell);
            const int R = P - C;
            // The move is checked again from the cell itself. It must change something, start
            // inside the raw audio and leave part of the current sample: R = 500 on a 500-sample
            // cell would leave nothing.
            if (P >= rawLength || R == 0 || R >= cell.audio.getNumSamples() || C < 0 || C >= rawLength
                || cell.audio.getNumChannels() != cell.rawAudio.getNumChannels() || ! vorel::autotrim::isMoveSafe (cell, P))
            {
                return vorel::failure ("Unsafe trim proposal. Nothing was applied.");
            }

            staged.push_back ({ (std::int64_t) i, P, vorel::autotrim::shiftedSample (cell, P) });
            // Taken while the cell still has its old values. The old audio is added later by a
            // move, which spares a second copy.
            undo.push_back (vorel::autotrim::undoEntryFor (cell, (std::int64_t) i));
            report (progress, (double) (i + 1) / (double) count, "APPLYING AUTO TRIM");
        }
    }
    catch (const std::bad_alloc&)
    {
        return vorel::failure ("Not enough memory to stage Auto Trim. Nothing was applied.");
    }

    // Staging takes time and calls out through progress, so the counter and the capture state are
    // checked once more before the first cell is touched.
    if (plan.changeCounter != matrixStore.getChangeCounter() || isCaptureBusyForTrim())
    {
        return vorel::failure ("Matrix changed. Nothing was applied.");
    }

    // staged and undo were filled in pairs, so index k names the same cell in both.
    for (size_t k = 0; k < staged.size(); ++k)
    {
        auto& cell = matrix->cells[(size_t) staged[k].cellIndex];
        // The old audio must be moved out before applyToCell replaces it, or the undo would have
        // nothing to put back.
        undo[k].audio = std::move (cell.audio);
        vorel::autotrim::applyToCell (cell, std::move (staged[k].sample), staged[k].proposedStart);
        updateCellOverviews (cell);
    }

    // Replaces the entries of any earlier trim, so a single trim can be undone.
    autoTrimUndoEntries = std::move (undo);
    // Remembers the counter value of this very change; any later raise ends the chance to undo.
    autoTrimUndoChangeCounter = matrixStore.raiseChangeCounter();
    unexportedChanges.store (true);
    return reported ("AUTO TRIM: " + juce::String (plan.proposalCount) + " CELLS. RAW RETAINED.");
}

// The caller must already hold the matrix lock. Undo needs stored entries, an unchanged counter
// since the trim, and an idle capture.
bool vorel::Session::canUndoAutoTrimLocked() const noexcept
{
    return ! autoTrimUndoEntries.empty() && matrixStore.getChangeCounter() == autoTrimUndoChangeCounter && ! isCaptureBusyForTrim();
}

bool vorel::Session::canUndoAutoTrim() const
{
    const auto lock = matrixStore.read();
    return canUndoAutoTrimLocked();
}

// Gives the trimmed cells their stored state back. It is refused as a whole once anything has
// raised the change counter since the trim.
vorel::Reported vorel::Session::undoAutoTrim()
{
    const Operation operation (*this);
    settleTakeCommits();
    stopAllPreviews();
    const auto matrix = matrixStore.write();

    // All indices are tested before the first cell is restored, so a bad entry cannot leave the
    // undo half done.
    bool indicesValid = true;
    for (const auto& entry : autoTrimUndoEntries)
        indicesValid = indicesValid && entry.cellIndex >= 0 && entry.cellIndex < (std::int64_t) matrix->cells.size();

    if (! canUndoAutoTrimLocked() || ! indicesValid)
    {
        return vorel::failure ("Auto Trim undo unavailable after other sample edits.");
    }

    for (auto& entry : autoTrimUndoEntries)
        vorel::autotrim::restoreFromUndo (matrix->cells[(size_t) entry.cellIndex], entry);

    // With the entries gone a second undo is refused. The counter is raised as well, because the
    // cells have changed again.
    autoTrimUndoEntries.clear();
    autoTrimUndoChangeCounter = 0;
    matrixStore.raiseChangeCounter();
    unexportedChanges.store (true);
    return reported ("AUTO TRIM UNDONE");
}
