// The live capture engine: pre-roll, trigger, take recording, end rule and the hand-over to the commit.
#include "session/Session.h"

#include <cmath>
#include <thread>

namespace
{
// Turns finished takes from the engine's pool into matrix cells. Each ready slot is copied out and
// released, then the take gets a target position, is rendered and goes to the commit. The target
// travels to the commit through takeColumn and takeRow, which go back to -1 afterwards. A reset
// starts a new capture epoch, and takes stamped with another epoch are dropped. Other operations
// wait on the pool's pending count before they touch the matrix.
int nearestInt (double value) noexcept { return (int) std::nearbyint (value); }
} // namespace

// Picks the position the next take should fill. Punch modes count through the record range, kept
// assignments look for an empty position, and otherwise columns fill in turn; -1, -1 means no
// target. While reviewing, the second block overrides that choice.
void vorel::Session::resolveTakeTarget (int& column, int& row) const
{
    column = row = -1;
    const int filled = matrixStore.getFilledCellCount();
    const int c = matrixStore.getColumns(), r = matrixStore.getRows();
    if (punchMode.load() != PunchMode::none)
    {
        const auto range = getRecordRange();
        const int rr = range.roundRobinEnd - range.roundRobinStart;
        const int n = (range.velocityEnd - range.velocityStart) * rr;
        const int i = captureCursorIndex.load();
        if (rr > 0 && i >= 0 && i < n)
        {
            // All round robins of one velocity come before the next velocity. With velocities from
            // 2 up to 5, round robins from 0 up to 4 and cursor 6, the target is column 2 + 6 / 4
            // = 3, row 6 % 4 = 2.
            column = range.velocityStart + i / rr;
            row = range.roundRobinStart + i % rr;
        }
    }
    else if (preserveAssignments)
    {
        const auto matrix = matrixStore.read();
        findFirstEmptyPosition (*matrix, column, row);
    }
    else if (filled < c * r)
    {
        // With 8 rows and 19 filled positions the next take goes to column 2, row 3.
        column = filled / r;
        row = filled % r;
    }

    if (reviewing.load())
    {
        if (retakeTarget.load() >= 0)
        {
            const int position = retakePosition.load();
            // A packed position is column + kMaxColumns * row, the same form the commit uses for
            // fixedPosition.
            column = position % kMaxColumns;
            row = position / kMaxColumns;
        }
        else
        {
            column = filled / r;
            row = filled % r;
            if (preserveAssignments)
            {
                const auto matrix = matrixStore.read();
                // While a range of retakes is running, its own position wins over the first empty
                // one.
                if (retakeNextIndex.load() >= 0)
                {
                    const int position = retakePosition.load();
                    column = position % kMaxColumns;
                    row = position / kMaxColumns;
                }
                else
                {
                    findFirstEmptyPosition (*matrix, column, row);
                }
            }
        }
    }
}

void vorel::Session::drainTakeCommits()
{
    const Operation operation (*this); // publishes what the commits changed for the engine
    int slot = -1;
    while (engine.getTakePool().nextReady (slot))
        commitPooledTake (slot);
}

void vorel::Session::commitPooledTake (int slot)
{
    // Held as a copy, because the slot is released before the render that still needs these
    // values.
    const auto take = engine.getTakePool().info (slot);
    const bool current = take.epoch == engine.getCaptureEpoch();

    // The first take of an empty matrix makes its processing settings the applied ones.
    if (current && matrixStore.getFilledCellCount() == 0)
        storeSharedSettings (appliedProcessing, take.settings);

    bool committed = false;
    if (current && ! take.tooShort)
    {
        const int channels = juce::jmax (1, (int) take.routing.totalChannels);
        const auto& samples = engine.getTakePool().samples (slot);
        juce::AudioBuffer<float> raw (channels, take.length);
        for (int c = 0; c < channels; ++c)
        {
            // Channels the routing declares but the pool lacks are silenced, since a new
            // AudioBuffer starts with undefined contents.
            if (c < samples.getNumChannels())
                raw.copyFrom (c, 0, samples, c, 0, take.length);
            else
                raw.clear (c, 0, take.length);
        }
        engine.getTakePool().release (slot); // the recorder may fill it again while this take renders

        int column = -1, row = -1;
        resolveTakeTarget (column, row);
        // Set before the render because commitTakeToCell reads them when assignments are kept.
        takeColumn.store (column);
        takeRow.store (row);
        committed = renderAndCommitTake (raw, take);
    }
    else
    {
        engine.getTakePool().release (slot);
    }

    takeColumn.store (-1);
    takeRow.store (-1);
    if (committed)
        takeCommitCounter.fetch_add (1);
    // Comes after the commit, and for dropped takes too, so a handled take has already left its
    // result in the matrix.
    engine.getTakePool().markHandled();
    takePendingStop();
}

void vorel::Session::settleTakeCommits()
{
    // The commit thread must not wait here, as it would be waiting for its own work.
    if (engine.getTakePool().pendingCommits() > 0 && ! jobs.isTakeCommitThread())
        jobs.waitForTakeCommits();
}

bool vorel::Session::isTakeInProgress() const noexcept
{
    return engine.isRecording() || engine.getTakePool().pendingCommits() > 0;
}

bool vorel::Session::renderAndCommitTake (juce::AudioBuffer<float>& rawTake, const vorel::TakeInfo& take)
{
    float peak = 0.0f, rms = 0.0f;
    int appliedOffset = 0, zeroStart = -1;
    std::array<int, kNumSlots> appliedEnds {}, appliedFades {}, detectedEnds {};
    const int length = take.length, startIndex = take.startIndex;
    auto processed = renderProcessedSample (rawTake, length, startIndex, take.routing, take.sampleRate, peak, rms,
                                            take.settings, nullptr, &appliedOffset, appliedEnds.data(),
                                            appliedFades.data(), false, &zeroStart, detectedEnds.data(), false, -1);

    // The usual limit of 0.006 is about -44 dB; instrument sampling keeps peaks down to 0.00001,
    // which is -100 dB.
    const float keepLevel = punchMode.load() == PunchMode::instrumentSampling ? 0.00001f : 0.006f;
    if (processed.getNumChannels() == 0 || processed.getNumSamples() == 0 || peak < keepLevel)
        return false;

    return commitTakeToCell (std::move (processed), peak, rms, take.sampleRate, take.routing, appliedOffset, appliedEnds,
                             detectedEnds, appliedFades, take.settings, &rawTake, startIndex, zeroStart,
                             take.instrumentTake);
}

void vorel::Session::armEngine (bool arm) noexcept
{
    engine.requestArm (arm);
}

void vorel::Session::resetCaptureState()
{
    // Takes finished before the reset are committed first; anything recorded after belongs to a
    // new capture epoch, so a take that closes while the reset is under way is discarded.
    settleTakeCommits();
    engine.newCaptureEpoch();
    engine.resetCapture();
}

