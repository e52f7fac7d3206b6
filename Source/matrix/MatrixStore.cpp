/*
 * Keeps the matrix behind one lock and hands readers immutable copies. A Writer raises the
 * revision when it ends, and snapshot() reuses the published copy until the revision moves. The
 * revision from which a write started lets readers keep getting the earlier copy while that write
 * is under way.
 */
#include "matrix/MatrixStore.h"

namespace vorel
{
MatrixStore::MatrixStore()
{
    // Zeros would make every position show cell 0.
    contents.positionTable.fill (-1);
    contents.cells.reserve (kMatrixPositions);
}

MatrixStore::Writer::Writer (MatrixStore& s, std::unique_lock<std::mutex>&& l) noexcept : store (&s), lock (std::move (l))
{
    // Stored before the flag, so a reader that sees `writing` set finds this write's start
    // revision.
    store->writeStartRevision.store (store->revision.load());
    store->writing.store (true);
}

// Raises the revision even when the writer changed nothing, so the next snapshot is copied anew.
void MatrixStore::Writer::finish() noexcept
{
    // Still under the lock, which the member releases after this.
    store->changed();
    store->writing.store (false);
}

MatrixStore::Writer::~Writer()
{
    if (store != nullptr)
        finish();
}

MatrixStore::Writer& MatrixStore::Writer::operator= (Writer&& other) noexcept
{
    if (this != &other)
    {
        // Ends the write held so far while its lock is still owned; the move below releases that
        // lock.
        if (store != nullptr)
            finish();
        lock = std::move (other.lock);
        store = other.store;
        other.store = nullptr;
    }
    return *this;
}

MatrixStore::Writer MatrixStore::write()
{
    return Writer (*this, std::unique_lock<std::mutex> (matrixMutex));
}

std::optional<MatrixStore::Writer> MatrixStore::tryWrite()
{
    std::unique_lock<std::mutex> lock (matrixMutex, std::try_to_lock);
    if (! lock.owns_lock())
        return std::nullopt;
    return Writer (*this, std::move (lock));
}

void MatrixStore::setSize (int newColumns, int newRows) noexcept
{
    columns.store (juce::jlimit (1, kMaxColumns, newColumns));
    rows.store (juce::jlimit (1, kMaxRows, newRows));
    changed();
}

std::shared_ptr<const MatrixSnapshot> MatrixStore::makeSnapshot() const
{
    auto view = std::make_shared<MatrixSnapshot>();
    // Copies the records but shares their audio; a later edit() in the store sees the second owner
    // and copies the samples first.
    view->cells = contents.cells;
    view->positionTable = contents.positionTable;
    view->columns = columns.load();
    view->rows = rows.load();
    view->filledCellCount = filledCellCount.load();
    view->nextSourceOrder = contents.nextSourceOrder;
    view->changeCounter = changeCounter.load();
    return view;
}

std::shared_ptr<const MatrixSnapshot> MatrixStore::snapshot() const
{
    {
        const std::lock_guard<std::mutex> lock (publishedMutex);
        if (published != nullptr && publishedRevision == revision.load())
            return published;
    }

    std::unique_lock<std::mutex> lock (matrixMutex, std::try_to_lock);
    if (! lock.owns_lock())
    {
        {
            // The view from before the present write is the last finished one only if it was
            // published after the write before it.
            const std::lock_guard<std::mutex> guard (publishedMutex);
            // A view published at 8 serves a write that started at 8, even after setSize() has
            // raised the revision to 9. A view from 7 would miss a finished write.
            if (published != nullptr && writing.load() && publishedRevision >= writeStartRevision.load())
                return published;
        }
        lock.lock(); // nothing published since the last finished write: wait for the writer
    }

    // Read before copying: a change raised meanwhile makes this view out of date rather than
    // passing unnoticed.
    const auto current = revision.load();
    auto view = makeSnapshot();
    const std::lock_guard<std::mutex> guard (publishedMutex);
    published = view;
    publishedRevision = current;
    return view;
}
} // namespace vorel
