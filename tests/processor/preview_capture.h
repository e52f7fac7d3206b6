#pragma once

#include "ProcessorTestAccess.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <algorithm>
#include <functional>

// What the preview tests read of the engine's previews and of the matrix.
struct PreviewTestAccess
{
    static vorel::AudioEngine::PreviewState state (const vorel::Session& p) { return p.getAudioEngine().getPreviewState(); }
    static int playbackPosition (const vorel::Session& p) { return state (p).position; }
    static int playbackSlot (const vorel::Session& p) { return state (p).slot; }
    static int playbackLength (const vorel::Session& p) { return state (p).length; }
    static int runningVoices (const vorel::Session& p) { return (int) state (p).voiceLengths.size(); }
    static std::vector<int> voiceLengths (const vorel::Session& p) { return state (p).voiceLengths; }
    static std::vector<int> voicePositions (const vorel::Session& p) { return state (p).voicePositions; }
    static int meterCountdown (const vorel::Session& p) { return p.getAudioEngine().getPlaybackMeterCountdown(); }
    static bool historyFromPlayback (const vorel::Session& p) { return p.getLevelHistory().fromPlayback; }

    // Runs `change` on the cell list under the matrix lock, without raising the change counter.
    static void editCells (vorel::Session& p, const std::function<void (std::vector<CellRecord>&)>& change)
    {
        auto matrix = p.getMatrixStore().write();
        change (matrix->cells);
    }
    static std::vector<CellRecord> cells (vorel::Session& p) { return ProcessorTestAccess::cells (p); }
    static vorel::MatrixStore& matrixStore (vorel::Session& p) { return p.getMatrixStore(); }
    // Appends cells as they are (take numbers included); the session places them.
    static void addCells (vorel::Session& p, std::vector<CellRecord>&& added)
    {
        p.editMatrix ([&] (vorel::MatrixStore::Contents& m)
                      {
                          for (auto& c : added)
                              m.cells.push_back (std::move (c));
                      },
                      true);
    }
};

namespace preview_test
{
// Hits of rising level captured live through processBlock into the matrix; slot 0 on input 0
// (and slot 1 on inputs 1/2 as a stereo pair when `stereoSecondSlot`).
inline int captureHits (vorel::test::ProcessorHarness& h, int count, bool stereoSecondSlot = false,
                        double spacingMs = 1200.0, bool accept = true)
{
    auto& p = h.session();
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
    // A first pass into an empty matrix is under review: accepting it keeps the takes as they are.
    if (accept)
        p.acceptReview();
    return (int) PreviewTestAccess::cells (p).size();
}
} // namespace preview_test
