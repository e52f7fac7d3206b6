#pragma once

#include "processor/VorelAudioProcessor.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <algorithm>
#include <functional>

// Reads and sets preview and trim internals that no public query shows.
struct PreviewTestAccess
{
    static int playbackPosition (const VorelAudioProcessor& p) { return p.playbackPosition.load(); }
    static int playbackSlot (const VorelAudioProcessor& p) { return p.playbackSlot.load(); }
    static int playbackLength (VorelAudioProcessor& p) { return p.playbackLength.load(); }
    static int runningVoices (VorelAudioProcessor& p)
    {
        int n = 0;
        for (const auto& v : p.previewVoices)
            n += v.publishedLength.load() > 0 ? 1 : 0;
        return n;
    }
    static std::vector<int> voiceLengths (VorelAudioProcessor& p)
    {
        std::vector<int> lengths;
        for (const auto& v : p.previewVoices)
            if (v.publishedLength.load() > 0)
                lengths.push_back (v.publishedLength.load());
        return lengths;
    }
    static std::vector<int> voicePositions (VorelAudioProcessor& p)
    {
        std::vector<int> positions;
        for (const auto& v : p.previewVoices)
            if (v.publishedLength.load() > 0)
                positions.push_back (v.publishedPosition.load());
        std::sort (positions.begin(), positions.end());
        return positions;
    }
    static int meterCountdown (const VorelAudioProcessor& p) { return p.playbackMeterCountdown.load(); }
    static bool historyFromPlayback (const VorelAudioProcessor& p) { return p.levelHistoryFromPlayback.load(); }
    static float heldPeak (const VorelAudioProcessor& p, int slot) { return p.slotHeldPeaks[(size_t) slot].load(); }

    // Runs `change` on the cell list under the matrix mutex, without raising the change counter.
    static void editCells (VorelAudioProcessor& p, const std::function<void (std::vector<CellRecord>&)>& change)
    {
        const auto lock = p.matrixStore.write();
        change (p.cells);
    }
    static std::vector<CellRecord> cells (const VorelAudioProcessor& p)
    {
        const auto lock = p.matrixStore.read();
        return p.cells;
    }
    static vorel::MatrixStore& matrixStore (VorelAudioProcessor& p) { return p.matrixStore; }
    // Appends cells as if committed and rebuilds the position table.
    static void addCells (VorelAudioProcessor& p, std::vector<CellRecord>&& added)
    {
        const auto lock = p.matrixStore.write();
        for (auto& c : added)
            p.cells.push_back (std::move (c));
        p.rebuildCellTable();
        p.matrixStore.raiseChangeCounter();
    }
    static void setCaptureMode (VorelAudioProcessor& p, int mode) { p.captureMode.store (mode); }
    static void setReviewing (VorelAudioProcessor& p, bool v) { p.reviewing.store (v); }
    static void setInstrumentBusy (VorelAudioProcessor& p, bool v) { p.instrumentBusy.store (v); }
    static void raiseChangeCounter (VorelAudioProcessor& p) { p.matrixStore.raiseChangeCounter(); }
};

namespace preview_test
{
// Hits of rising level captured live through processBlock into the matrix; slot 0 on input 0
// (and slot 1 on inputs 1/2 as a stereo pair when `stereoSecondSlot`).
inline int captureHits (vorel::test::ProcessorHarness& h, int count, bool stereoSecondSlot = false,
                        double spacingMs = 1200.0)
{
    auto& p = h.processor();
    p.setMatrixSize (juce::jmax (1, count), 1);
    if (stereoSecondSlot)
        p.setSlotInputChannel (1, 1, true);
    p.setManualNoiseFloorEnabled (true);
    p.setManualNoiseFloorDb (-60.0f);
    p.commitProcessingSettings();
    p.setCaptureArmed (true);

    vorel::test::Performance perf;
    perf.sampleRate = h.sampleRate();
    perf.channels = stereoSecondSlot ? 3 : 1;
    perf.noiseFloorDb = -75.0f;
    perf.hits = vorel::test::risingHits (count, h.sampleRate(), spacingMs, -20.0f, -6.0f, 300.0);
    for (auto& hit : perf.hits)
        hit.decayMs = 60.0;
    perf.lengthSamples = (int) (h.sampleRate() * (0.3 + spacingMs * count / 1000.0 + 1.0));
    if (stereoSecondSlot)
    {
        perf.channelDelays = { 0, 20, 30 };
        perf.channelGains = { 1.0f, 0.5f, 0.3f };
    }
    h.feed (vorel::test::render (perf));
    h.feedSilence ((int) h.sampleRate());
    // A first pass into an empty matrix is under review; the takes are kept as they are.
    PreviewTestAccess::setReviewing (p, false);
    return (int) PreviewTestAccess::cells (p).size();
}
} // namespace preview_test
