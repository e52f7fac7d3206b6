/*
 * Checks how cell audio and matrix snapshots share memory and how readers and writers of a
 * MatrixStore meet. A writer changes the matrix through the handle from write(), and its changes
 * reach readers through snapshot(), which returns an unchanging view. Copies of CellAudio share
 * samples until one is changed, so a snapshot need not copy audio. A reader may get the view from
 * before a running write, but only if that view includes every finished write; otherwise it waits.
 */
#include "matrix/MatrixStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using vorel::CellAudio;
using vorel::MatrixStore;

namespace
{
// Each sample is step * (index + channel), so expected values can be worked out by hand: step 0.1,
// channel 0, index 3 gives 0.3.
juce::AudioBuffer<float> ramp (int channels, int samples, float step)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, step * (float) (i + c));
    return b;
}

// The raw audio differs from the audio in length and slope, so mixing up the two would show.
CellRecord cellWith (float step, int order)
{
    CellRecord cell;
    cell.audio = ramp (2, 1000, step);
    cell.rawAudio = ramp (2, 1200, step * 0.5f);
    cell.sourceOrder = order;
    cell.dynamicsGainDb = -1.0f;
    return cell;
}

// Replaces the whole matrix, with cell i at column i of row 0. The position table maps a matrix
// position to an index into cells, and -1 marks an empty position. Count and change counter are
// set while the handle is still held, so they belong to the same write.
void place (MatrixStore& store, std::vector<CellRecord> cells)
{
    const auto matrix = store.write();
    matrix->cells = std::move (cells);
    matrix->positionTable.fill (-1);
    for (size_t i = 0; i < matrix->cells.size(); ++i)
        matrix->positionTable[(size_t) matrixPosition ((int) i, 0)] = (juce::int32) i;
    store.setFilledCellCount ((int) matrix->cells.size());
    store.raiseChangeCounter();
}
} // namespace

TEST (CellAudio, CopiesShareSamplesUntilOneChanges)
{
    CellAudio a (ramp (1, 8, 0.1f));
    CellAudio b = a;
    EXPECT_TRUE (a.sharesSamplesWith (b));
    EXPECT_EQ (b.getSample (0, 3), a.getSample (0, 3));

    // The gain must detach b from the shared samples first; index 3 then becomes 0.3 * 2 = 0.6 in
    // b alone.
    b.applyGain (2.0f);
    EXPECT_FALSE (a.sharesSamplesWith (b));
    EXPECT_FLOAT_EQ (a.getSample (0, 3), 0.3f) << "the original keeps its samples";
    EXPECT_FLOAT_EQ (b.getSample (0, 3), 0.6f);

    // A buffer nobody else holds is changed in place.
    const float* before = b.getReadPointer (0);
    b.setSample (0, 0, 1.0f);
    EXPECT_EQ (b.getReadPointer (0), before);

    // Moving the samples out of a shared buffer copies them; the rest keep theirs.
    CellAudio c = a;
    auto released = c.release();
    EXPECT_EQ (c.getNumSamples(), 0);
    EXPECT_EQ (released.getNumSamples(), 8);
    EXPECT_EQ (a.getNumSamples(), 8);
    EXPECT_NE (released.getReadPointer (0), a.getReadPointer (0));

    CellAudio empty;
    EXPECT_EQ (empty.getNumChannels(), 0);
    EXPECT_EQ (empty.getNumSamples(), 0);
}

TEST (MatrixStore, SnapshotsAreImmutableAndShareAudioWithTheStore)
{
    MatrixStore store;
    place (store, { cellWith (0.001f, 0), cellWith (0.002f, 1) });

    const auto first = store.snapshot();
    ASSERT_EQ (first->cells.size(), 2u);
    EXPECT_EQ (first->filledCellCount, 2);
    EXPECT_EQ (first->changeCounter, store.getChangeCounter());
    EXPECT_EQ (store.snapshot(), first) << "unchanged matrix: the same snapshot";
    ASSERT_NE (first->cellAt (1, 0), nullptr);
    EXPECT_EQ (first->cellAt (1, 0)->sourceOrder, 1);
    // Inside the five columns but empty: its table entry is -1.
    EXPECT_EQ (first->cellAt (2, 0), nullptr);
    EXPECT_EQ (first->cellAt (5, 0), nullptr) << "outside the matrix size";

    {
        const auto matrix = store.write();
        // The writer starts out sharing samples with the snapshot; the gain below is what makes
        // the copy.
        EXPECT_TRUE (matrix->cells[0].audio.sharesSamplesWith (first->cells[0].audio));
        // A writer changes its own copy; the snapshot keeps what it saw.
        matrix->cells[0].audio.applyGain (0.5f);
        matrix->cells[0].dynamicsGainDb = -6.0f;
        matrix->cells.erase (matrix->cells.begin() + 1);
        // The erased cell had index 1. Left in place, the entry would point past the end of the
        // one remaining cell.
        matrix->positionTable[(size_t) matrixPosition (1, 0)] = -1;
        store.setFilledCellCount (1);
        store.raiseChangeCounter();
    }
    // Index 10 at step 0.001 is 0.01; the new snapshot below has half of it, 0.005.
    EXPECT_FLOAT_EQ (first->cells[0].audio.getSample (0, 10), 0.01f);
    EXPECT_FLOAT_EQ (first->cells[0].dynamicsGainDb, -1.0f);
    EXPECT_EQ (first->cells.size(), 2u);

    const auto second = store.snapshot();
    EXPECT_NE (second, first);
    EXPECT_EQ (second->cells.size(), 1u);
    EXPECT_FLOAT_EQ (second->cells[0].audio.getSample (0, 10), 0.005f);
    EXPECT_GT (second->changeCounter, first->changeCounter);
    EXPECT_TRUE (second->cells[0].rawAudio.sharesSamplesWith (first->cells[0].rawAudio)) << "untouched raw audio stays shared";
}

TEST (MatrixStore, ReadersNeverWaitForALongWriter)
{
    MatrixStore store;
    place (store, { cellWith (0.001f, 0) });
    const auto before = store.snapshot();

    std::atomic<bool> holding { false }, release { false };
    std::thread writer ([&]
    {
        auto matrix = store.write();
        matrix->cells.push_back (cellWith (0.003f, 1));
        holding.store (true);
        while (! release.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        // Set before the handle goes, so the snapshot taken after the join shows two cells and a
        // count of 2 together.
        store.setFilledCellCount (2);
    });
    while (! holding.load())
        std::this_thread::yield();

    // While the writer works, readers get the view from before its write, at once.
    const auto start = std::chrono::steady_clock::now();
    // The writer holds on until release is set further down, so a reader that waited for it would
    // hang here.
    const auto during = store.snapshot();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT (std::chrono::duration<double> (waited).count(), 0.05);
    EXPECT_EQ (during->cells.size(), 1u);
    // An empty optional means another writer has the matrix; the call does not wait for it.
    EXPECT_FALSE (store.tryWrite().has_value());

    release.store (true);
    writer.join();
    const auto after = store.snapshot();
    EXPECT_EQ (after->cells.size(), 2u);
    EXPECT_EQ (after->filledCellCount, 2);
    EXPECT_TRUE (store.tryWrite().has_value());
}

TEST (MatrixStore, AReaderNeverSeesLessThanAFinishedWrite)
{
    MatrixStore store;
    place (store, { cellWith (0.001f, 0) });
    // Makes the store's latest view the one with a single cell, which the next write leaves out of
    // date.
    const auto stale = store.snapshot();

    // A write finishes while nobody reads; another writer then holds the lock for a while.
    {
        const auto matrix = store.write();
        // No snapshot follows this write, so no view with two cells exists when the second writer
        // takes the lock.
        matrix->cells.push_back (cellWith (0.002f, 1));
    }
    std::atomic<bool> holding { false };
    std::thread writer ([&]
    {
        auto matrix = store.write();
        holding.store (true);
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        matrix->cells.push_back (cellWith (0.003f, 2));
    });
    while (! holding.load())
        std::this_thread::yield();

    // The view from before the running write would miss the finished one: the reader gets the
    // matrix as the running writer leaves it.
    const auto seen = store.snapshot();
    EXPECT_EQ (stale->cells.size(), 1u);
    // One cell placed, one from the finished write and one from the running writer: exactly 3
    // shows that the reader waited, since returning early would give 1 or 2.
    EXPECT_EQ (seen->cells.size(), 3u);
    writer.join();

    // Size and filled count set outside a writer are seen by the next reader too.
    const auto before = store.snapshot();
    // No write handle is involved here, so these setters must themselves make the last snapshot
    // out of date; otherwise the same view with 5 columns would come back.
    store.setSize (7, 3);
    store.setFilledCellCount (3);
    const auto after = store.snapshot();
    EXPECT_EQ (before->columns, 5);
    EXPECT_EQ (after->columns, 7);
    EXPECT_EQ (after->rows, 3);
    EXPECT_EQ (after->filledCellCount, 3);
}
