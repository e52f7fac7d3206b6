// Automatic trim and cell re-processing over a full 12 x 12 matrix of 10 mono slots (0.3 s takes at
// 48 kHz): the time of each job and the longest time another thread waits for the matrix mutex meanwhile.
// Automatic trim holds the mutex for its whole run; re-processing only to copy and to commit.
#include "../tests/processor/preview_capture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include "support/Said.h"

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSlots = 10;

// Builds the raw take first, then renders it through the session with its current settings and
// stores the audio, offset, ends and fades that the render reports. The peak climbs with the
// index, from -30 dB at 0 to -1.4 dB at 143 (-30 + 0.2 * 143).
CellRecord makeCell (const vorel::Session& p, int index)
{
    const int length = (int) (kRate * 0.3);
    CellRecord cell;
    cell.rawAudio.setSize (kSlots, length);
    cell.rawAudio.clear();
    vorel::test::DrumHit hit;
    hit.start = (int) (kRate * 0.05);
    hit.peak = juce::Decibels::decibelsToGain (-30.0f + 0.2f * (float) index);
    hit.decayMs = 40.0;
    hit.seed = 11u + (std::uint32_t) index;
    for (int s = 0; s < kSlots; ++s)
    {
        // The noise seed depends on the slot alone, so slot s gets the same one in each cell,
        // while the seed of the hit changes with the cell index.
        vorel::test::addNoiseFloor (cell.rawAudio.edit(), s, -75.0f, 100u + (std::uint32_t) s);
        vorel::test::addDrumHit (cell.rawAudio.edit(), s, kRate, hit, s * 7, 1.0f / (float) (s + 1));
        // One channel per slot, channel s for slot s. Filled before the cell goes to
        // routingFromCell below.
        cell.slotChannelStarts[(size_t) s] = s;
        cell.slotChannelCounts[(size_t) s] = 1;
        cell.slotNames[(size_t) s] = defaultSlotName (s);
    }
    cell.sampleRate = kRate;
    cell.sourceOrder = index;
    cell.liveSourceStartSearchSample = hit.start - 100;

    const auto settings = p.getProcessingSettings (true);
    std::array<int, kNumSlots> ends {}, fades {}, detected {};
    int offset = 0, start = -1;
    cell.audio = p.renderProcessedSample (cell.rawAudio, length, cell.liveSourceStartSearchSample,
                                          vorel::Session::routingFromCell (cell), kRate, cell.peak, cell.rms,
                                          settings, nullptr, &offset, ends.data(), fades.data(), false, &start,
                                          detected.data());
    cell.appliedOffsetSamples = offset;
    cell.sourceZeroStartSample = start;
    for (int s = 0; s < kNumSlots; ++s)
    {
        cell.slotAppliedEndSamples[(size_t) s] = ends[(size_t) s];
        cell.slotAppliedFadeOutSamples[(size_t) s] = fades[(size_t) s];
        cell.slotDetectedEndSamples[(size_t) s] = detected[(size_t) s];
        cell.requestedEndMs[(size_t) s] = settings.slots[(size_t) s].tailEndMs;
        cell.requestedSlotFadeOutMs[(size_t) s] = settings.slots[(size_t) s].fadeOutMs;
    }
    vorel::Session::updateCellOverviews (cell);
    return cell;
}

vorel::test::ProcessorHarness& fullMatrix()
{
    // Both benchmarks share this harness and its matrix, which is filled on the first call.
    // Whatever one leaves changed in the session is what the next one starts from.
    static vorel::test::ProcessorHarness harness (kRate, 512, 2);
    static bool filled = false;
    if (! filled)
    {
        auto& p = harness.session();
        p.setMatrixSize (12, 12);
        std::vector<CellRecord> cells;
        for (int i = 0; i < kMatrixPositions; ++i)
            cells.push_back (makeCell (p, i));
        PreviewTestAccess::addCells (p, std::move (cells));
        filled = true;
    }
    return harness;
}

// Runs `job` while another thread keeps taking the matrix mutex; returns the longest wait in seconds.
template <typename Job>
double longestLockWait (vorel::Session& p, Job&& job)
{
    std::atomic<bool> done { false };
    std::atomic<bool> probing { false };
    // A plain double is enough: the probe thread alone writes it, and the caller reads it after
    // join().
    double longest = 0.0;
    std::thread probe ([&] {
        auto& store = PreviewTestAccess::matrixStore (p);
        while (! done.load())
        {
            const auto t0 = std::chrono::steady_clock::now();
            {
                // Released at the end of this inner scope, before the clock is read and before the
                // sleep, so the probe does not block the job while it sleeps.
                const auto lock = store.read();
            }
            probing.store (true);
            longest = std::max (longest, std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
            // A hold shorter than this pause can fall between two tries and go unseen.
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });
    // Without this wait a short job could end before the probe thread had started.
    while (! probing.load())
        std::this_thread::yield();
    job();
    // Set after the job, so a probe still blocked on the mutex finishes that wait and records it
    // before join() returns.
    done.store (true);
    probe.join();
    return longest;
}
} // namespace

static void BM_AutoTrimPlanAndApply (benchmark::State& state)
{
    auto& p = fullMatrix().session();
    double longest = 0.0;
    for (auto _ : state)
    {
        juce::String message;
        longest = std::max (longest, longestLockWait (p, [&] {
                                vorel::Session::AutoTrimPlan plan;
                                // Planning must come first, as it fills the plan; if it fails, ||
                                // skips the apply.
                                if (! vorel::test::succeeded (p.planAutoTrim(), plan, message) || ! vorel::test::succeeded (p.applyAutoTrim (plan), message))
                                    state.SkipWithError (message.toRawUTF8());
                            }));
        // Undone outside the measured time, so that the next iteration plans on untrimmed cells
        // again.
        state.PauseTiming();
        vorel::test::succeeded (p.undoAutoTrim(), message);
        state.ResumeTiming();
    }
    state.counters["longest_lock_wait_ms"] = longest * 1.0e3;
}
BENCHMARK (BM_AutoTrimPlanAndApply)->Iterations (5)->Unit (benchmark::kMillisecond);

static void BM_ReprocessAllCells (benchmark::State& state)
{
    auto& p = fullMatrix().session();
    double longest = 0.0;
    int offset = 0;
    for (auto _ : state)
    {
        CellProcessingEdit edit;
        edit.updateOffset = true;
        // Alternates -3, -5, -3 and so on, so that consecutive iterations ask for different
        // offsets rather than one the cells already have.
        edit.editOffset = (offset++ % 2 == 0) ? -3 : -5;
        juce::String message;
        longest = std::max (longest, longestLockWait (p, [&] {
                                if (! vorel::test::succeeded (p.applyCellProcessing (-1, -1, true, edit), message))
                                    state.SkipWithError (message.toRawUTF8());
                            }));
    }
    state.counters["longest_lock_wait_ms"] = longest * 1.0e3;
}
BENCHMARK (BM_ReprocessAllCells)->Iterations (5)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
