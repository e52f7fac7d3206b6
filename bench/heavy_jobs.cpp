// The heavy jobs, each as a ratio against an anchor measured in the same run:
// - stem import (analysis + build) of 1, 4 and 10 stems of 111 s with 144 hits, against real time,
//   and its peak memory against the stems' raw audio (32-bit float samples of the channels taken);
// - reading an M4A and an MP3 stem against the same stem as WAV;
// - the resampler against libsoxr's very-high-quality one-shot on the same buffers;
// - a WAV export of 36 and 144 ten-slot cells, with and without a rate change, against a plain
//   write of the same bytes into the same number of files;
// - saving and opening projects of 36 and 144 cells against `cp` + `sync` of the saved file, and the
//   peak memory of an open against the cells' audio.
// Memory is what the allocator holds at the job's peak beyond what it held before the job.
// Ratios above 1 mean faster than the anchor (memory ratios: smaller is better).
#include "analysis/Resampler.h"
#include "export/ExportOptions.h"
#include "processor/VorelAudioProcessor.h"
#include "support/ProcessorHarness.h"
#include "support/StemGenerator.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <atomic>
#include <unistd.h>
#include "support/Said.h"

namespace
{
using Clock = std::chrono::steady_clock;
// Shared by the stem writer and every harness, so files and sessions agree on the rate. The labels
// in BM_ExportWav spell out 48 kHz and must follow a change here.
constexpr double rate = 48000.0;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}


// Bytes the allocator has handed out and not had back (all arenas, mapped blocks included).
double allocatedMb()
{
    // In glibc, uordblks covers blocks in use inside the arenas and hblkhd those mapped on their
    // own. Large audio buffers often land in the second group, so both are needed.
    const auto info = ::mallinfo2();
    return (double) (info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// The largest growth of allocatedMb() while it lives, sampled every millisecond: what a job holds
// at its peak, whether or not the pages were the process's already.
class AllocationPeak
{
public:
    // The sampler thread starts inside the initialiser list and uses peak and done at once.
    // Members are initialised in the order they are declared, so sampler must stay the last one.
    AllocationPeak() : start (allocatedMb()), peak (start), sampler ([this]
    {
        while (! done.load())
        {
            // Load and store are separate steps, which is enough because only the sampler writes
            // peak.
            peak.store (std::max (peak.load(), allocatedMb()));
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    })
    {
    }
    // Ends the sampling and takes one last reading, which covers a job too short for the sampler
    // to see. With 200 MB at the start, a peak of 950 and 600 now, it returns 750. A second call
    // is harmless: the thread is no longer joinable and only the reading is repeated.
    double stop()
    {
        done.store (true);
        if (sampler.joinable())
            sampler.join();
        return std::max (peak.load(), allocatedMb()) - start;
    }
    // Destroying a std::thread that is still joinable ends the program, so a scope left without
    // calling stop() must join here.
    ~AllocationPeak() { stop(); }

private:
    double start;
    std::atomic<double> peak;
    std::atomic<bool> done { false };
    std::thread sampler;
};


juce::File benchRoot()
{
    // An unused name is picked once per process. Stems, encoded copies, exports and projects all
    // go below it, so main clears everything with one delete.
    static const auto root = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vorel-heavy-bench", {}, false);
        f.createDirectory();
        return f;
    }();
    return root;
}

bool runCommand (const juce::String& command)
{
    return std::system (command.toRawUTF8()) == 0;
}

// Single quotes make the shell take spaces and dollar signs literally. The path must not contain a
// single quote itself.
juce::String quoted (const juce::File& f)
{
    return "'" + f.getFullPathName() + "'";
}

//==============================================================================
// Stem sets: `count` mono 24-bit stems at 48 kHz, `groups` x `perGroup` hits.
struct StemSet
{
    juce::Array<juce::File> files;
    // Length of one stem, not the sum over all of them.
    double seconds = 0.0;
    // Summed over all stems, in units of 2^20 bytes like allocatedMb(), so the two can be divided.
    double rawAudioMb = 0.0;
};

// Writes a set on first use and returns the kept one afterwards, so benchmarks asking for the same
// stems share the files. The returned reference stays valid because std::map does not move its
// elements when others are added.
const StemSet& stemSet (int count, int groups, int perGroup)
{
    static std::map<std::tuple<int, int, int>, StemSet> sets;
    auto& set = sets[{ count, groups, perGroup }];
    // A filled file list is the mark of a finished set.
    if (! set.files.isEmpty())
        return set;

    // The name holds only the product of groups and perGroup. 12 x 12 and 9 x 16 would both end in
    // 144 and share a folder, so sets with equal counts need different products.
    const auto folder = benchRoot().getChildFile ("stems-" + juce::String (count) + "-" + juce::String (groups * perGroup));
    folder.createDirectory();
    vorel::test::StemSession session;
    session.sampleRate = rate;
    session.hits = vorel::test::groupedHits (groups, perGroup, rate, -2.0f, -2.5f, 700.0, 1500.0);
    session.lengthSeconds = vorel::test::sessionLengthFor (session.hits, rate);
    set.seconds = session.lengthSeconds;
    std::vector<vorel::test::StemSpec> specs ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        specs[(size_t) i].name = "Mic " + juce::String (i + 1);
        // Later stems are quieter and later, like microphones further away: the first has gain 1.0
        // and no delay, the sixth 0.5 and 60 samples, the tenth about 0.36 and 108 samples (2.25
        // ms).
        specs[(size_t) i].gain = 1.0f / (1.0f + 0.2f * (float) i);
        specs[(size_t) i].delaySamples = 12 * i;
        specs[(size_t) i].noiseSeed = 100u + (std::uint32_t) (i * 17);
    }
    set.files = vorel::test::writeStems (folder, session, specs);
    // Four bytes per float sample: ten stems of 111 s come to 213,120,000 bytes, about 203 MB in
    // these units.
    set.rawAudioMb = (double) count * session.lengthSeconds * rate * 4.0 / (1024.0 * 1024.0);
    return set;
}

// User plus system time of all threads, so over a parallel job it grows faster than the wall
// clock.
double processCpuSeconds()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec + 1e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct ImportTimes
{
    // Times are in seconds. In the result of importStemSet cpu is CPU seconds, but BM_StemImport
    // stores a ratio in the same field of its best record.
    double analysis = 0.0, build = 0.0, peakGrowthMb = 0.0, cpu = 0.0;
    bool ok = false;
    juce::String message;
};

// Runs the two stages of an import on the given session and times them apart. The analysis result
// is handed on to the build, so it must outlive both calls, and it is still held when the memory
// peak is read.
ImportTimes importStemSet (vorel::Session& processor, const juce::Array<juce::File>& files)
{
    ImportTimes t;
    vorel::Session::OfflineImportAnalysis analysis;
    // Starts before either stage, so one peak covers analysis and build together.
    AllocationPeak allocation;
    const auto cpuBefore = processCpuSeconds();
    auto start = Clock::now();
    t.ok = vorel::test::succeeded (processor.getStemImporter().analyzeStems (files, 0, analysis, {}), t.message);
    t.analysis = secondsSince (start);
    start = Clock::now();
    // Skipped when the analysis failed, which keeps that stage's message and leaves a build time
    // near zero.
    t.ok = t.ok && vorel::test::succeeded (processor.getStemImporter().importStems (analysis.sourceFiles, 0, {}, nullptr, &analysis), t.message);
    t.build = secondsSince (start);
    t.cpu = processCpuSeconds() - cpuBefore;
    // Read after both clocks, so joining the sampler adds nothing to the times.
    t.peakGrowthMb = allocation.stop();
    return t;
}

void BM_StemImport (benchmark::State& state)
{
    const int stems = (int) state.range (0);
    // Fetched before the loop, so generating and writing the stems is not timed.
    const auto& set = stemSet (stems, 12, 12);
    ImportTimes best;
    best.analysis = best.build = 1e30;
    for (auto _ : state)
    {
        // A new harness per iteration lets each import start in a session of its own. Building it
        // counts in the library's time but not in the counters.
        vorel::test::ProcessorHarness harness (rate, 512, 2);
        const auto t = importStemSet (harness.session(), set.files);
        if (! t.ok)
            state.SkipWithError (t.message.toRawUTF8());
        // Times keep their minimum, the run least disturbed by other load, while memory keeps its
        // maximum.
        best.analysis = std::min (best.analysis, t.analysis);
        best.build = std::min (best.build, t.build);
        best.peakGrowthMb = std::max (best.peakGrowthMb, t.peakGrowthMb);
        // CPU seconds per wall second of the latest iteration: 24 s of CPU in 8 s means three
        // cores busy.
        best.cpu = t.cpu / (t.analysis + t.build);
    }
    state.counters["analysis_x_realtime"] = set.seconds / best.analysis;
    state.counters["build_x_realtime"] = set.seconds / best.build;
    // The two minima may come from different iterations, so this can be better than any single
    // run.
    state.counters["import_x_realtime"] = set.seconds / (best.analysis + best.build);
    state.counters["peak_mem_x_raw_audio"] = best.peakGrowthMb / set.rawAudioMb;
    state.counters["cores_busy"] = best.cpu;
    state.SetLabel (std::to_string (stems) + " stems x " + juce::String (set.seconds, 1).toStdString() + " s, 144 hits");
}

//==============================================================================
// One stem read as M4A and MP3 against the same stem as WAV: analysis and reviewed import.
void BM_CompressedStemAgainstWav (benchmark::State& state)
{
    const auto& set = stemSet (1, 4, 6);
    const auto wav = set.files[0];
    const auto m4a = wav.withFileExtension ("m4a");
    const auto mp3 = wav.withFileExtension ("mp3");
    // Encoded once, before the loop, and kept beside the WAV for a later call of this function.
    if (! m4a.existsAsFile())
        runCommand ("ffmpeg -nostdin -loglevel error -y -i " + quoted (wav) + " -c:a aac -b:a 256k " + quoted (m4a));
    if (! mp3.existsAsFile())
        runCommand ("ffmpeg -nostdin -loglevel error -y -i " + quoted (wav) + " -c:a libmp3lame -b:a 320k " + quoted (mp3));

    std::map<std::string, double> seconds { { "wav", 1e30 }, { "m4a", 1e30 }, { "mp3", 1e30 } };
    // The three formats take turns within each iteration, so a slow spell of the machine is less
    // likely to hit just one of them.
    for (auto _ : state)
        for (const auto& [name, file] : { std::pair { "wav", wav }, std::pair { "m4a", m4a }, std::pair { "mp3", mp3 } })
        {
            vorel::test::ProcessorHarness harness (rate, 512, 2);
            const auto t = importStemSet (harness.session(), juce::Array<juce::File> { file });
            if (! t.ok)
                state.SkipWithError ((name + std::string (": ") + t.message.toStdString()).c_str());
            seconds[name] = std::min (seconds[name], t.analysis + t.build);
        }
    // These two are costs, the other way round from the speed ratios: 2.5 s for M4A against 2.0 s
    // for WAV gives 1.25, so above 1 means slower than WAV.
    state.counters["m4a_cost_x_wav"] = seconds["m4a"] / seconds["wav"];
    state.counters["mp3_cost_x_wav"] = seconds["mp3"] / seconds["wav"];
    state.counters["wav_import_x_realtime"] = set.seconds / seconds["wav"];
    state.SetLabel ("1 stem x " + juce::String (set.seconds, 1).toStdString() + " s");
}

//==============================================================================
const std::pair<double, double> ratePairs[] = {
    { 44100.0, 48000.0 }, { 48000.0, 44100.0 }, { 48000.0, 96000.0 }, { 96000.0, 48000.0 }, { 44100.0, 96000.0 },
};

void BM_ResamplerAgainstSoxr (benchmark::State& state)
{
    const auto [source, target] = ratePairs[state.range (0)];
    const int channels = (int) state.range (1);
    const int length = (int) (source * 5.0); // five seconds, as a take
    juce::AudioBuffer<float> input (channels, length);
    // The fixed seed gives the same noise in every run, so results can be compared between runs.
    std::mt19937 random (42);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            input.setSample (c, i, uniform (random));

    // libsoxr reads interleaved frames: converting the same buffer costs it one interleave each way.
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    // The _S formats are split ones: soxr takes one pointer per channel, which is what the JUCE
    // buffers hand over below.
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    // Expected length plus 100 spare frames: 220500 frames from 44.1 to 48 kHz become 240000, so
    // there is room for 240100. With too little room soxr would cut off the end.
    const auto outLength = (size_t) (length * target / source + 100);
    juce::AudioBuffer<float> soxrOut (channels, (int) outLength);

    double ours = 1e30, theirs = 1e30;
    for (auto _ : state)
    {
        auto start = Clock::now();
        // DoNotOptimize makes the result count as used, so the compiler cannot drop the
        // conversion.
        benchmark::DoNotOptimize (resampleBuffer (input, source, target));
        ours = std::min (ours, secondsSince (start));

        start = Clock::now();
        size_t done = 0;
        // The one-shot call sets up and frees its resampler each time, so that is part of its
        // figure. The null arguments leave out the count of consumed frames and choose the
        // library's default runtime settings.
        soxr_oneshot (source, target, (unsigned) channels, (soxr_in_t) input.getArrayOfReadPointers(), (size_t) length, nullptr,
                      (soxr_out_t) soxrOut.getArrayOfWritePointers(), outLength, &done, &io, &quality, nullptr);
        benchmark::DoNotOptimize (done);
        theirs = std::min (theirs, secondsSince (start));
    }
    state.counters["speed_x_soxr_vhq"] = theirs / ours;
    state.counters["ms"] = ours * 1000.0;
    state.SetLabel (std::to_string ((int) source) + "->" + std::to_string ((int) target) + ", " + std::to_string (channels) + " ch x 5 s");
}

//==============================================================================
// A session of 10 stems imported into 36 or 144 cells, kept for the export and project figures.
struct ImportedSession
{
    std::unique_ptr<vorel::test::ProcessorHarness> harness;
    double cellAudioMb = 0.0;
};

// Filled by importedSession() and emptied by main before JUCE shuts down. Left to static
// destruction, the harnesses would be destroyed after that.
std::map<int, ImportedSession> sessions;

// Imports once per cell count and keeps the session, so the export and project benchmarks share
// one import. The reference stays valid when another count is added.
ImportedSession& importedSession (int cells)
{
    auto& s = sessions[cells];
    if (s.harness != nullptr)
        return s;
    // Knows two layouts only: 36 gives 6 x 6 hits, and every other value is treated as 144.
    const int side = cells == 36 ? 6 : 12;
    const auto& set = stemSet (10, side, side);
    s.harness = std::make_unique<vorel::test::ProcessorHarness> (rate, 512, 2);
    const auto t = importStemSet (s.harness->session(), set.files);
    if (! t.ok)
        std::fprintf (stderr, "import failed: %s\n", t.message.toRawUTF8());
    juce::int64 bytes = 0;
    // Counts both the processed and the raw audio of each cell at four bytes a sample. The 64-bit
    // casts keep the products from overflowing int.
    for (const auto& cell : s.harness->processor().getSession().copyCellRecords())
        bytes += (juce::int64) 4 * (cell.audio.getNumChannels() * (juce::int64) cell.audio.getNumSamples()
                                    + cell.rawAudio.getNumChannels() * (juce::int64) cell.rawAudio.getNumSamples());
    s.cellAudioMb = (double) bytes / (1024.0 * 1024.0);
    return s;
}

// Writes files of the given sizes with plain open/write/close, as an export without any work would.
double plainWriteSeconds (const std::vector<juce::int64>& sizes)
{
    const auto folder = benchRoot().getChildFile ("plain");
    // Starting from an empty folder matters because the files are opened with O_EXCL, which
    // refuses a name that already exists.
    folder.deleteRecursively();
    folder.createDirectory();
    std::vector<char> block (32768, 1);
    const auto start = Clock::now();
    int index = 0;
    for (const auto size : sizes)
    {
        const auto path = folder.getChildFile (juce::String (index++) + ".wav").getFullPathName();
        const int fd = ::open (path.toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        // The last piece is cut to fit, so each file gets its exact size: 70000 bytes are written
        // as 32768, 32768 and 4464.
        for (juce::int64 done = 0; fd >= 0 && done < size; done += (juce::int64) block.size())
            if (::write (fd, block.data(), (size_t) std::min<juce::int64> (size - done, (juce::int64) block.size())) < 0)
                break;
        if (fd >= 0)
            ::close (fd);
    }
    const auto seconds = secondsSince (start);
    folder.deleteRecursively();
    return seconds;
}

void BM_ExportWav (benchmark::State& state)
{
    const int cells = (int) state.range (0);
    const bool rateChange = state.range (1) != 0;
    // The import behind this happens before the loop and is in none of the times.
    auto& session = importedSession (cells);
    auto& processor = session.harness->processor();

    vorel::exporting::Options options;
    options.instrument = "Bench";
    options.formats = vorel::exporting::Options::wavBit;
    options.raw = true;
    // 0 stands for keeping the session's rate, the case labelled "48 kHz kept".
    options.rate = rateChange ? 96000.0 : 0.0;
    options.bits = 24;

    double exportSeconds = 1e30, plainSeconds = 1e30;
    int run = 0;
    for (auto _ : state)
    {
        const auto destination = benchRoot().getChildFile ("export-" + juce::String (run++));
        juce::String message;
        const auto start = Clock::now();
        if (! vorel::test::succeeded (processor.getSession().runPackageExportJob (destination, options, {}, {}), message))
            state.SkipWithError (message.toRawUTF8());
        exportSeconds = std::min (exportSeconds, secondsSince (start));

        // Sizes come from the export just made, so the plain write produces as many files of the
        // same lengths. The export is deleted first, so both never lie on the disk together.
        std::vector<juce::int64> sizes;
        for (const auto& f : destination.findChildFiles (juce::File::findFiles, true, "*"))
            sizes.push_back (f.getSize());
        destination.deleteRecursively();
        plainSeconds = std::min (plainSeconds, plainWriteSeconds (sizes));
    }
    // A value of 0.4 means the export took 2.5 times as long as the plain write.
    state.counters["speed_x_plain_write"] = plainSeconds / exportSeconds;
    state.counters["export_s"] = exportSeconds;
    state.SetLabel (std::to_string (cells) + " cells x 10 slots, " + (rateChange ? "48 -> 96 kHz" : "48 kHz kept"));
}

//==============================================================================
double cpAndSyncSeconds (const juce::File& source)
{
    const auto copy = benchRoot().getChildFile ("copy.vorel");
    copy.deleteFile();
    const auto start = Clock::now();
    // sync -f flushes the file system holding the copy, and && runs it only after a successful cp.
    // Starting the shell and both programs is part of the time.
    runCommand ("cp " + quoted (source) + " " + quoted (copy) + " && sync -f " + quoted (copy));
    const auto seconds = secondsSince (start);
    copy.deleteFile();
    return seconds;
}

void BM_ProjectSaveOpen (benchmark::State& state)
{
    const int cells = (int) state.range (0);
    auto& session = importedSession (cells);
    auto& processor = session.harness->processor();
    const auto target = benchRoot().getChildFile ("session-" + juce::String (cells) + ".vorel");

    double save = 1e30, open = 1e30, cp = 1e30, openGrowthMb = 0.0;
    for (auto _ : state)
    {
        juce::String error;
        auto start = Clock::now();
        if (! vorel::test::succeeded (processor.getSession().getProjectFiles().writeProject (target, juce::XmlElement ("EDITOR")), error))
            state.SkipWithError (error.toRawUTF8());
        save = std::min (save, secondsSince (start));
        // Copies the project just saved, so it must come after the write and before the delete at
        // the end.
        cp = std::min (cp, cpAndSyncSeconds (target));

        // Opens into a second session, leaving the imported one as it is for the next save. It is
        // built before the allocation baseline is taken, so its own memory does not count as
        // growth.
        vorel::test::ProcessorHarness other (rate, 512, 2);
        AllocationPeak allocation;
        start = Clock::now();
        if (! vorel::test::succeeded (other.session().getProjectFiles().readProject (target, {}), error))
            state.SkipWithError (error.toRawUTF8());
        // Read before stop(), so the wait for the sampler thread is not part of the open time.
        open = std::min (open, secondsSince (start));
        openGrowthMb = std::max (openGrowthMb, allocation.stop());
    }
    state.counters["save_x_cp_sync"] = cp / save;
    state.counters["open_x_cp_sync"] = cp / open;
    state.counters["open_peak_mem_x_cell_audio"] = openGrowthMb / session.cellAudioMb;
    state.counters["project_MB"] = (double) target.getSize() / (1024.0 * 1024.0);
    state.SetLabel (std::to_string (cells) + " cells x 10 slots");
    // Comes last because the project_MB counter still needs the file's size.
    target.deleteFile();
}
} // namespace

BENCHMARK (BM_StemImport)->Arg (1)->Arg (4)->Arg (10)->Iterations (2)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK (BM_CompressedStemAgainstWav)->Iterations (2)->Unit (benchmark::kSecond)->UseRealTime();
// Five rate pairs times one or two channels, ten runs in all.
BENCHMARK (BM_ResamplerAgainstSoxr)->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 1, 2 } })->Iterations (5)->Unit (benchmark::kMillisecond)->UseRealTime();
// The second argument switches the rate change on (1) or off (0) for each cell count.
BENCHMARK (BM_ExportWav)->ArgsProduct ({ { 36, 144 }, { 1, 0 } })->Iterations (2)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK (BM_ProjectSaveOpen)->Arg (36)->Arg (144)->Iterations (3)->Unit (benchmark::kSecond)->UseRealTime();

int main (int argc, char** argv)
{
    {
        // Must outlive every harness, so the benchmarks and the clearing of the kept sessions both
        // happen inside this block.
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        sessions.clear();
    }
    // Runs once the sessions are gone.
    benchRoot().deleteRecursively();
    return 0;
}
