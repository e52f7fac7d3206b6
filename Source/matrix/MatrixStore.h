#pragma once

#include "matrix/MatrixSnapshot.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vorel
{
// The matrix: its cells, the table from position to cell, the size, the take numbering and the
// change counter. Writers change it under one lock (the matrix lock) through a Writer; readers
// take a snapshot and read it without any lock. The audio thread never touches the store.
class MatrixStore
{
public:
    // What the matrix lock guards.
    struct Contents
    {
        std::vector<CellRecord> cells;
        std::array<juce::int32, kMatrixPositions> positionTable {};
        int nextSourceOrder = 0;
    };

    // Holds the matrix lock while it lives. Every writer marks the published snapshot out of date;
    // a Reader only looks.
    class Writer
    {
    public:
        Contents& operator*() const noexcept { return store->contents; }
        Contents* operator->() const noexcept { return &store->contents; }
        MatrixStore& owner() const noexcept { return *store; }

        Writer (Writer&& other) noexcept : store (other.store), lock (std::move (other.lock)) { other.store = nullptr; }
        Writer& operator= (Writer&& other) noexcept;
        ~Writer();

    private:
        friend class MatrixStore;
        Writer (MatrixStore& s, std::unique_lock<std::mutex>&& l) noexcept;
        void finish() noexcept;
        MatrixStore* store;
        std::unique_lock<std::mutex> lock;
    };

    class Reader
    {
    public:
        const Contents& operator*() const noexcept { return store->contents; }
        const Contents* operator->() const noexcept { return &store->contents; }

    private:
        friend class MatrixStore;
        Reader (const MatrixStore& s) : store (&s), lock (s.matrixMutex) {}
        const MatrixStore* store;
        std::unique_lock<std::mutex> lock;
    };

    MatrixStore();

    // Blocks until the matrix lock is free (never call on the audio thread).
    Writer write();
    // Without waiting: empty when another writer holds the lock.
    std::optional<Writer> tryWrite();
    Reader read() const { return Reader (*this); }

    // The matrix as it was after the last finished write. While a writer works, the view from before
    // its write is returned at once; only when no reader asked for a view since the write before it
    // finished does this wait for the writer, so a reader never sees less than a finished write.
    std::shared_ptr<const MatrixSnapshot> snapshot() const;

    // Raised by one at every change of cell data; the user interface re-reads cells when it moves.
    int getChangeCounter() const noexcept { return changeCounter.load(); }
    // Returns the new value.
    int raiseChangeCounter() noexcept
    {
        const int raised = changeCounter.fetch_add (1) + 1;
        changed();
        return raised;
    }

    // Read without the lock; written by a writer (while it holds the lock).
    int getColumns() const noexcept { return columns.load(); }
    int getRows() const noexcept { return rows.load(); }
    int getFilledCellCount() const noexcept { return filledCellCount.load(); }
    void setSize (int newColumns, int newRows) noexcept;
    void setFilledCellCount (int filled) noexcept
    {
        filledCellCount.store (filled);
        changed();
    }

private:
    mutable std::mutex matrixMutex;
    Contents contents;
    std::atomic<int> columns { 5 }, rows { 5 };
    std::atomic<int> filledCellCount { 0 };
    std::atomic<int> changeCounter { 1 };
    std::atomic<juce::uint64> revision { 1 };
    // Set by a writer while it holds the lock: the revision its write started from.
    std::atomic<bool> writing { false };
    std::atomic<juce::uint64> writeStartRevision { 0 };

    mutable std::mutex publishedMutex; // guards the two below; held only to copy a pointer
    mutable std::shared_ptr<const MatrixSnapshot> published;
    mutable juce::uint64 publishedRevision = 0;

    std::shared_ptr<const MatrixSnapshot> makeSnapshot() const; // caller holds the matrix lock
    void changed() noexcept { revision.fetch_add (1); }

    JUCE_DECLARE_NON_COPYABLE (MatrixStore)
};
} // namespace vorel
