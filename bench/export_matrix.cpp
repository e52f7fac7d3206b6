// A full export of a 12 x 12 matrix with ten mono slots recorded at 48 kHz and written at 96 kHz:
// WAV slot files, and a DKI package of the mix. Reported beside the speed of plain writes of the
// same number of bytes, with the process's peak memory; and the longest wait for the matrix mutex
// while the export copies the matrix.
#include "BenchSupport.h"
#include "export/ExportOptions.h"
#include "export/SampleExport.h"
#include "platform/SecureRandom.h"
#include "processor/VorelAudioProcessor.h"
#include "support/SignalGenerators.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include "support/Said.h"

namespace
{
// Used both as the rate stored in each cell and as the host rate in runExport, so the only rate
// change an export asks for is the one from here to options.rate.
constexpr double sourceRate = 48000.0;
// Must follow sourceRate if that changes, since one second is counted here as 48000 samples.
constexpr int cellSamples = 48000;  // one second per take

class BenchProcessor : public VorelAudioProcessor
{
public:
    // Fills the matrix without recording. The cells are synthesised into a local list first, so
    // the edit that installs them only moves the list and fills the position table.
    BenchProcessor()
    {
        std::vector<CellRecord> list;
        for (int k = 0; k < kMatrixPositions; ++k)
        {
            CellRecord cell;
            cell.audio.setSize (kNumSlots, cellSamples);
            cell.audio.clear();
            cell.sampleRate = sourceRate;
            for (int s = 0; s < kNumSlots; ++s)
            {
                // Slot s owns just channel s, which is why the buffer above needs kNumSlots
                // channels.
                cell.slotChannelStarts[(size_t) s] = s;
                cell.slotChannelCounts[(size_t) s] = 1;
                vorel::test::DrumHit hit;
                hit.start = 100;
                // Twelve levels from 0.05 to 0.105, repeating every twelve cells.
                hit.peak = 0.05f + 0.005f * (float) (k % 12);
                hit.decayMs = 150.0;
                // Distinct for each cell and slot as long as there are at most 16 slots: k = 0, s
                // = 9 gives 10, and k = 1, s = 0 gives 17.
                hit.seed = (std::uint32_t) (k * 16 + s + 1);
                hit.lengthMs = 1000.0;
                vorel::test::addDrumHit (cell.audio.edit(), s, sourceRate, hit);
            }
            cell.sourceOrder = k;
            list.push_back (std::move (cell));
        }

        auto& store = getMatrixStore();
        // Size, cells and position table belong together, so all three change within the same
        // edit. The table holds indexes into the cell list.
        getSession().editMatrix ([&] (vorel::MatrixStore::Contents& matrix)
                                 {
                                     store.setSize (12, 12);
                                     matrix.cells = std::move (list);
                                     // For c = 3, r = 5 the entry is 3 * 12 + 5 = 41. Cell 41 has
                                     // k % 12 = 5 and so a peak of 0.075: the level rises with r
                                     // and is the same for every c.
                                     for (int c = 0; c < 12; ++c)
                                         for (int r = 0; r < 12; ++r)
                                             matrix.positionTable[(size_t) matrixPosition (c, r)] = c * 12 + r;
                                 },
                                 false);
        // Settings are read, changed and written back, so the other fields of each slot keep their
        // values.
        for (int slot = 0; slot < kNumSlots; ++slot)
        {
            auto settings = getSession().getSlotSettings (slot);
            settings.enabled = true;
            getSession().setSlotSettings (slot, settings);
        }
    }

    // Longest time, in milliseconds, that a thread taking the matrix mutex every millisecond (as the
    // audio thread does at a take's start and commit) waited while one export snapshot was copied.
    double longestMatrixWaitDuringSnapshot (double& snapshotSeconds)
    {
        // Atomic because this thread sets it while the taker polls it. The plain double below
        // needs no such care: only the taker writes it, and it is read after the join.
        std::atomic<bool> done { false };
        double longest = 0.0;
        std::thread taker ([&]
        {
            while (! done.load())
            {
                const auto start = std::chrono::steady_clock::now();
                {
                    // The inner block drops the lock before the clock is read and before the
                    // sleep. Holding it through the sleep would make the probe itself hold up the
                    // snapshot.
                    const auto lock = getMatrixStore().read();
                }
                longest = std::max (longest, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
                // A hold shorter than this pause can fall between two probes and leave no trace in
                // the result.
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

        vorel::exporting::ExportSnapshot snapshot;
        juce::String message;
        const auto start = std::chrono::steady_clock::now();
        vorel::test::succeeded (getSession().takeExportSnapshot (false, {}), snapshot, message);
        // The snapshot lives until the function returns, so freeing the copy is not part of this
        // time.
        snapshotSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        // Has to come before the join, or the taker would loop for ever. A probe already waiting
        // still finishes and is counted.
        done.store (true);
        taker.join();
        return longest;
    }
};

// The folder is made on the first call, and later calls return the same path. The random part of
// the name keeps two runs apart. After main has deleted the folder, a further call would return
// the path without creating it again.
juce::File benchFolder()
{
    static const auto folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("vorel-export-bench-" + juce::String (vorel::platform::randomHex (8)));
        f.createDirectory();
        return f;
    }();
    return folder;
}

// Writes 32 fresh random bytes as the key file and points the environment variable at it,
// replacing a value inherited from the shell. The file lies in the bench folder and goes when main
// deletes that.
void installKey()
{
    std::uint8_t key[32];
    vorel::platform::fillRandomBytes (key, sizeof (key));
    const auto file = benchFolder().getChildFile ("dki-1.key");
    file.replaceWithData (key, sizeof (key));
    ::chmod (file.getFullPathName().toRawUTF8(), 0600);
    ::setenv ("VOREL_DKI_KEY_FILE", file.getFullPathName().toRawUTF8(), 1);
}

// Adds up file lengths through all subfolders, not the disk blocks they occupy. An empty folder
// gives 0.
juce::int64 bytesBelow (const juce::File& folder)
{
    juce::int64 total = 0;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
        total += f.getSize();
    return total;
}

// Plain write() of the given number of bytes in 32 KiB pieces into one file, then fsync-free close.
double rawWriteMBps (juce::int64 bytes)
{
    const auto file = benchFolder().getChildFile ("raw.bin");
    std::vector<char> block (32768, 1);
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    for (juce::int64 done = 0; done < bytes && fd >= 0; done += (juce::int64) block.size())
        if (::write (fd, block.data(), block.size()) < 0)
            break;
    if (fd >= 0)
        ::close (fd);
    // Taken after the close but before the delete, so removing the file does not count.
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    file.deleteFile();
    // Megabytes of 10^6 bytes, as in the MB_written and export_MBps counters it is compared with.
    return (double) bytes / 1.0e6 / seconds;
}

// Linux reports ru_maxrss in KiB, so this is in units of 2^20 bytes. It is the high-water mark of
// the whole process and never falls: a later benchmark also reports the peak of those run before
// it.
double peakMemoryMB()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
}

void runExport (benchmark::State& state, int formats)
{
    // Runs before the processor exists, so the variable is already set whenever the processor or
    // the export looks it up.
    installKey();
    BenchProcessor processor;
    processor.setPlayConfigDetails (2, 2, sourceRate, 512);

    vorel::exporting::Options options;
    options.instrument = "Bench";
    options.formats = formats;
    options.raw = true;
    options.rate = 96000.0;
    options.bits = 24;

    juce::int64 written = 0;
    double seconds = 0.0;
    int run = 0;
    for (auto _ : state)
    {
        const auto destination = benchFolder().getChildFile ("out-" + juce::String (run++));
        juce::String message;
        const auto start = std::chrono::steady_clock::now();
        // Timed with its own clock around the job alone; the counters below use this figure rather
        // than the library's.
        const bool ok = vorel::test::succeeded (processor.getSession().runPackageExportJob (destination, options, {}, {}), message);
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        // Marks the run as failed but does not leave the loop body, so whatever was written is
        // still deleted below.
        if (! ok)
            state.SkipWithError (message.toRawUTF8());
        written += bytesBelow (destination);
        destination.deleteRecursively();
        state.ResumeTiming();
    }

    const auto iterations = (double) state.iterations();
    state.counters["seconds"] = seconds / iterations;
    state.counters["MB_written"] = (double) written / iterations / 1.0e6;
    state.counters["export_MBps"] = (double) written / 1.0e6 / seconds;
    // The plain write gets the average size of one export. It runs after the loop, outside both
    // timings.
    state.counters["raw_write_MBps"] = rawWriteMBps (written / (juce::int64) iterations);
    state.counters["peak_MB"] = peakMemoryMB();
}

void BM_SnapshotMatrixLockWait144x10 (benchmark::State& state)
{
    BenchProcessor processor;
    double longest = 0.0, seconds = 0.0;
    // The wait is the worst over all iterations, while seconds is overwritten each time and ends
    // as the last snapshot's duration.
    for (auto _ : state)
        longest = std::max (longest, processor.longestMatrixWaitDuringSnapshot (seconds));
    state.counters["snapshot_seconds"] = seconds;
    state.counters["longest_lock_wait_ms"] = longest;
}

void BM_ExportWavSlotFiles144x10_48to96k (benchmark::State& state) { runExport (state, vorel::exporting::Options::wavBit); }
void BM_ExportDkiPackage144x10_48to96k (benchmark::State& state) { runExport (state, vorel::exporting::Options::dkiBit); }
} // namespace

// The fixed iteration counts stop the library from repeating these long jobs to fill its minimum
// time.
BENCHMARK (BM_SnapshotMatrixLockWait144x10)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (BM_ExportWavSlotFiles144x10_48to96k)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_ExportDkiPackage144x10_48to96k)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

int main (int argc, char** argv)
{
    runBenchmarksWithJuce (argc, argv);
    benchFolder().deleteRecursively();
    return 0;
}
