// The audio thread over whole performances: no allocation and no blocking lock in any block, the
// blocks that close takes included, while takes commit, previews play and a job reads snapshots.
#include "support/CountingAllocator.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <thread>

using vorel::test::ProcessorHarness;

namespace
{
enum class TakeLength
{
    short300ms, // a drum hit that dies away
    manual2s,   // a short hit held open by a 2000 ms manual tail
    cap5s       // a sound that never falls quiet: the take ends at the 5 s cap
};

struct Case
{
    double rate;
    int stereoSlots;
    TakeLength length;
};

// "48k_10Slots_": how a case's name begins.
std::string rateAndSlots (double rate, int stereoSlots)
{
    return std::to_string ((int) (rate / 1000)) + "k_" + std::to_string (stereoSlots) + "Slots_";
}

std::string nameOf (const testing::TestParamInfo<Case>& info)
{
    const auto& c = info.param;
    const char* length = c.length == TakeLength::short300ms ? "Short" : c.length == TakeLength::manual2s ? "Manual2s" : "Cap5s";
    return rateAndSlots (c.rate, c.stereoSlots) + length;
}

struct Counts
{
    std::size_t allocations = 0, locks = 0, blocks = 0;
};

// Feeds audio through processBlock in blocks of changing sizes (so that takes end at many offsets
// within a block) or of one fixed size, counting what each block allocates and every blocking lock
// it takes.
// The audio goes in faster than real time. While every take slot waits for its commit, the next
// block waits until a slot is back or until the audio fed so far would have lasted as long on a
// device: the commit job gets the time a real device gives it, and a commit slower than that
// still misses takes.
class Performer
{
public:
    Performer (ProcessorHarness& harness, double sampleRate, int fixedBlockSize = 0)
        : h (harness), rate (sampleRate), fixedSize (fixedBlockSize)
    {
    }

    // Called after each block with the index of the sample after it.
    std::function<void (int)> afterBlock;

    void play (const juce::AudioBuffer<float>& input, Counts& counts)
    {
        static constexpr int changingSizes[] = { 512, 480, 7, 256, 1, 333, 64, 500, 129, 511 };
        const auto nextSize = [&] { return fixedSize > 0 ? fixedSize : changingSizes[next++ % std::size (changingSizes)]; };
        const int channels = h.blockBuffer().getNumChannels();
        const auto started = std::chrono::steady_clock::now();
        const auto audioSoFar = [&] (int samples) {
            return std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (samples / rate));
        };
        for (int pos = 0; pos < input.getNumSamples();)
        {
            while (h.processor().getEngine().isTakePoolFull() && std::chrono::steady_clock::now() - started < audioSoFar (pos))
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            const int n = juce::jmin (nextSize(), input.getNumSamples() - pos);
            block.setSize (channels, n, false, false, true);
            block.clear();
            for (int c = 0; c < juce::jmin (channels, input.getNumChannels()); ++c)
                block.copyFrom (c, 0, input, c, pos, n);
            midi.clear();
            {
                vorel::test::AllocationCounter allocations;
                vorel::test::LockProbe locks;
                h.processor().processBlock (block, midi);
                counts.allocations += allocations.count();
                counts.locks += locks.count();
            }
            ++counts.blocks;
            pos += n;
            if (afterBlock != nullptr)
                afterBlock (pos);
        }
    }

private:
    ProcessorHarness& h;
    double rate;
    int fixedSize;
    juce::AudioBuffer<float> block { 20, 512 };
    juce::MidiBuffer midi;
    size_t next = 0;
};

class RealtimePerformance : public testing::TestWithParam<Case>
{
protected:
    // Hits of rising level on every input pair, one per take, spaced to let each take end.
    juce::AudioBuffer<float> hits (const std::vector<float>& peaksDb) const
    {
        const auto& c = GetParam();
        const double takeSeconds = c.length == TakeLength::short300ms ? 0.6 : c.length == TakeLength::manual2s ? 2.4 : 5.4;
        vorel::test::Performance perf;
        perf.sampleRate = c.rate;
        perf.channels = 2 * c.stereoSlots;
        perf.noiseFloorDb = -72.0f;
        for (size_t i = 0; i < peaksDb.size(); ++i)
        {
            vorel::test::DrumHit hit;
            hit.start = (int) (c.rate * (0.2 + takeSeconds * (double) i));
            hit.peak = juce::Decibels::decibelsToGain (peaksDb[i]);
            hit.decayMs = c.length == TakeLength::cap5s ? 1.0e7 : 40.0;
            hit.lengthMs = c.length == TakeLength::cap5s ? 5300.0 : 400.0;
            hit.seed = 17u + (std::uint32_t) i;
            perf.hits.push_back (hit);
        }
        perf.lengthSamples = (int) (c.rate * (0.2 + takeSeconds * (double) peaksDb.size() + 0.3));
        for (int ch = 0; ch < perf.channels; ++ch)
        {
            perf.channelDelays.push_back (3 * ch);
            perf.channelGains.push_back (1.0f - 0.03f * (float) ch);
        }
        return vorel::test::render (perf);
    }
};
} // namespace

TEST_P (RealtimePerformance, NoBlockAllocatesOrWaitsForALock)
{
    // Under the sanitizers the counts are not available; the performance still runs (the thread
    // sanitizer watches the audio thread, the commit job and the reader).
    const bool counted = vorel::test::AllocationCounter::available() && vorel::test::LockProbe::available();
    const auto& c = GetParam();
    if (! counted && (c.length != TakeLength::short300ms || c.rate > 48000.0))
        GTEST_SKIP() << "the long performances are left to the counted builds";
    ProcessorHarness h (c.rate, 512, 2 * c.stereoSlots);
    auto& session = h.session();
    for (int s = 0; s < c.stereoSlots; ++s)
        session.setSlotInputChannel (s, 2 * s, true);
    session.setManualNoiseFloorEnabled (true);
    session.setManualNoiseFloorDb (-66.0f);
    session.setLiveMonitorEnabled (true);
    if (c.length == TakeLength::manual2s)
        for (int s = 0; s < c.stereoSlots; ++s)
        {
            session.setSlotTailManual (s, true);
            session.setSlotTailEndMs (s, 2000);
        }
    session.setMatrixSize (2, 2);

    // A job reads snapshots all the while, as status, painting and export do.
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 };
    std::thread reader ([&]
    {
        while (! stop.load())
        {
            const auto view = h.matrix().snapshot();
            if (view->cells.size() <= 144)
                reads.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });
    // A failed assertion returns early: the reader still ends.
    struct Joiner
    {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joiner()
        {
            stop.store (true);
            if (thread.joinable())
                thread.join();
        }
    } joiner { stop, reader };

    Performer performer (h, c.rate);
    Counts counts;

    // A recording pass into the empty matrix.
    session.setCaptureArmed (true);
    ASSERT_TRUE (session.isCaptureArmed());
    performer.play (hits ({ -30.0f, -29.5f, -20.0f, -19.5f }), counts);
    h.waitForTakeCommits();
    ASSERT_EQ (session.getCellCount(), 4);
    EXPECT_TRUE (session.hasCompleteMatrix());
    {
        const auto view = h.matrix().snapshot();
        const int rawLength = view->cells.front().rawAudio.getNumSamples();
        const double seconds = rawLength / c.rate;
        if (c.length == TakeLength::cap5s)
            EXPECT_EQ (rawLength, (int) std::nearbyint (5.0 * c.rate)) << "takes run to the cap";
        else if (c.length == TakeLength::manual2s)
            EXPECT_NEAR (seconds, 2.05, 0.06) << "the manual tail holds the take open";
        else
            EXPECT_LT (seconds, 0.6);
        EXPECT_EQ (view->cells.front().rawAudio.getNumChannels(), 2 * c.stereoSlots);
    }

    // A preview plays while a cell is taken again.
    ASSERT_TRUE (session.previewCell (1, 1, -1));
    ASSERT_TRUE (session.startRetake (0, 1, false));
    performer.play (hits ({ -29.4f }), counts);
    h.waitForTakeCommits();
    EXPECT_EQ (session.getTakeCommitCounter(), 5);
    ASSERT_TRUE (session.acceptReview());

    // A punch-in pass over the accepted matrix.
    ASSERT_TRUE (session.previewCell (0, 0, -1));
    const bool punchIn = session.startPunchIn (0, 0);
    EXPECT_TRUE (punchIn);
    if (punchIn)
    {
        const auto window = session.getPunchStatus();
        session.setCaptureArmed (true);
        performer.play (hits ({ window.targetDb, window.targetDb + 0.1f }), counts);
        h.waitForTakeCommits();
        EXPECT_GE (session.getPunchStatus().hitCount, 1);
    }
    performer.play (hits ({ -40.0f }), counts); // idle again: the hit meter and the previews

    stop.store (true);
    reader.join();
    EXPECT_GT (reads.load(), 0);
    EXPECT_GT (counts.blocks, 100u);
    if (counted)
    {
        EXPECT_EQ (counts.allocations, 0u) << "allocations on the audio thread";
        EXPECT_EQ (counts.locks, 0u) << "blocking lock calls on the audio thread";
    }
    EXPECT_EQ (h.session().getMissedTakeCount(), 0);
}

namespace
{
struct OffsetCase
{
    double rate;
    int stereoSlots;
    int blockSize;
};

std::string offsetCaseName (const testing::TestParamInfo<OffsetCase>& info)
{
    const auto& c = info.param;
    return rateAndSlots (c.rate, c.stereoSlots) + "Block" + std::to_string (c.blockSize);
}

class TakeEndOffsets : public testing::TestWithParam<OffsetCase>
{
};
} // namespace

// Blocks of one size, and a take ending at every sample offset of a block: identical hits over
// silence give takes of one length, and hits a whole number of blocks plus one sample apart move
// each take's end one sample further into its block.
TEST_P (TakeEndOffsets, EveryOffsetEndsATakeThatIsCommitted)
{
    const bool counted = vorel::test::AllocationCounter::available() && vorel::test::LockProbe::available();
    const auto& c = GetParam();
    if (! counted && c.stereoSlots > 1)
        GTEST_SKIP() << "the wide performances are left to the counted builds";
    ProcessorHarness h (c.rate, c.blockSize, 2 * c.stereoSlots);
    auto& session = h.session();
    for (int s = 0; s < c.stereoSlots; ++s)
        session.setSlotInputChannel (s, 2 * s, true);
    session.setManualNoiseFloorEnabled (true);
    session.setManualNoiseFloorDb (-66.0f);
    const int takes = c.blockSize;
    session.setMatrixSize (8, takes / 8);

    const int spacing = c.blockSize * (int) std::ceil (c.rate * 0.6 / c.blockSize) + 1;
    vorel::test::Performance perf;
    perf.sampleRate = c.rate;
    perf.channels = 2 * c.stereoSlots;
    perf.noiseFloorDb = -200.0f;
    for (int i = 0; i < takes; ++i)
    {
        vorel::test::DrumHit hit;
        hit.start = (int) (c.rate * 0.2) + i * spacing;
        hit.peak = juce::Decibels::decibelsToGain (-20.0f);
        hit.decayMs = 30.0;
        hit.lengthMs = 150.0;
        hit.seed = 17u;
        perf.hits.push_back (hit);
    }
    perf.lengthSamples = perf.hits.back().start + spacing;
    for (int ch = 0; ch < perf.channels; ++ch)
    {
        perf.channelDelays.push_back (3 * ch);
        perf.channelGains.push_back (1.0f - 0.03f * (float) ch);
    }

    // After each block: where a take that began in it starts (its pre-roll included), and in
    // which block a take ended.
    Performer performer (h, c.rate, c.blockSize);
    std::vector<int> firstFrames, endBlocks;
    bool wasCapturing = false;
    performer.afterBlock = [&] (int blockEnd)
    {
        const auto recorder = h.processor().getEngine().getRecorderState();
        if (recorder.capturing && ! wasCapturing)
            firstFrames.push_back (blockEnd - recorder.takeLength);
        if (! recorder.capturing && wasCapturing)
            endBlocks.push_back ((blockEnd - 1) / c.blockSize);
        wasCapturing = recorder.capturing;
    };

    session.setCaptureArmed (true);
    ASSERT_TRUE (session.isCaptureArmed());
    Counts counts;
    performer.play (vorel::test::render (perf), counts);
    h.waitForTakeCommits();

    EXPECT_EQ (session.getCellCount(), takes) << "every hit is committed";
    EXPECT_EQ (session.getTakeCommitCounter(), takes);
    EXPECT_EQ (session.getMissedTakeCount(), 0);
    EXPECT_FALSE (session.isCaptureArmed()) << "the pass that fills the matrix stops after its last take";
    ASSERT_EQ ((int) firstFrames.size(), takes);
    ASSERT_EQ ((int) endBlocks.size(), takes);

    const auto view = h.matrix().snapshot();
    ASSERT_EQ ((int) view->cells.size(), takes);
    const int length = view->cells.front().rawAudio.getNumSamples();
    for (const auto& cell : view->cells)
        EXPECT_EQ (cell.rawAudio.getNumSamples(), length);
    std::set<int> offsets;
    for (size_t i = 0; i < firstFrames.size(); ++i)
    {
        const int end = firstFrames[i] + length - 1; // the frame that closed the take
        EXPECT_EQ (end / c.blockSize, endBlocks[i]) << "take " << i;
        offsets.insert (end % c.blockSize);
    }
    EXPECT_EQ ((int) offsets.size(), c.blockSize) << "a take ended at every offset of a block";
    if (counted)
    {
        EXPECT_EQ (counts.allocations, 0u) << "allocations on the audio thread";
        EXPECT_EQ (counts.locks, 0u) << "blocking lock calls on the audio thread";
    }
}

INSTANTIATE_TEST_SUITE_P (Offsets, TakeEndOffsets,
                          testing::Values (OffsetCase { 48000.0, 1, 64 }, OffsetCase { 96000.0, 10, 64 },
                                           OffsetCase { 44100.0, 2, 32 }),
                          offsetCaseName);

TEST (RealtimeProbes, SeeHeapAllocationsAndBlockingLocks)
{
    if (! vorel::test::AllocationCounter::available() || ! vorel::test::LockProbe::available())
        GTEST_SKIP() << "the sanitizers keep their own allocator";
    std::mutex mutex;
    vorel::test::AllocationCounter allocations;
    vorel::test::LockProbe locks;
    {
        juce::AudioBuffer<float> buffer (2, 64); // JUCE allocates with malloc
        EXPECT_EQ (allocations.count(), 1u);
        EXPECT_TRUE (mutex.try_lock());
        mutex.unlock();
        EXPECT_EQ (locks.count(), 0u) << "trying never blocks";
        const std::lock_guard<std::mutex> lock (mutex);
        EXPECT_EQ (locks.count(), 1u);
    }
    // Kept where the compiler cannot see them, so that it cannot leave the allocations out.
    static int* volatile kept = nullptr;
    static void* volatile keptRaw = nullptr;
    kept = new int (4);
    keptRaw = std::realloc (nullptr, 16);
    delete kept;
    std::free (keptRaw);
    EXPECT_EQ (allocations.count(), 3u);
}

INSTANTIATE_TEST_SUITE_P (Performances, RealtimePerformance,
                          testing::Values (Case { 48000.0, 1, TakeLength::short300ms },
                                           Case { 48000.0, 10, TakeLength::short300ms },
                                           Case { 96000.0, 1, TakeLength::manual2s },
                                           Case { 96000.0, 10, TakeLength::manual2s },
                                           Case { 48000.0, 10, TakeLength::cap5s },
                                           Case { 96000.0, 10, TakeLength::cap5s },
                                           Case { 96000.0, 1, TakeLength::short300ms }),
                          nameOf);
