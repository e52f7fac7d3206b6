#include "matrix/MatrixStore.h"

namespace vorel
{
MatrixStore::MatrixStore()
{
    contents.positionTable.fill (-1);
    contents.cells.reserve (kMatrixPositions);
}

MatrixStore::Writer::~Writer()
{
    if (store != nullptr)
        store->changed(); // still under the lock, which the member releases after this
}

MatrixStore::Writer& MatrixStore::Writer::operator= (Writer&& other) noexcept
{
    if (this != &other)
    {
        if (store != nullptr)
            store->changed();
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
}

std::shared_ptr<const MatrixSnapshot> MatrixStore::makeSnapshot() const
{
    auto view = std::make_shared<MatrixSnapshot>();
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
            const std::lock_guard<std::mutex> guard (publishedMutex);
            if (published != nullptr)
                return published;
        }
        lock.lock(); // nothing published yet: wait for the writer
    }

    const auto current = revision.load();
    auto view = makeSnapshot();
    const std::lock_guard<std::mutex> guard (publishedMutex);
    published = view;
    publishedRevision = current;
    return view;
}
} // namespace vorel
