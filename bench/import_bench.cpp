// Stem import of 10 mono 24-bit stems at 48 kHz holding 144 hits: analysis and reviewed import,
// each phase as a multiple of real time, and the peak resident memory against the stems' size.
#include "processor/VorelAudioProcessor.h"
#include "support/ProcessorHarness.h"
#include "support/StemGenerator.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <fstream>
#include <map>
#include "support/Said.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int stemCount = 10;

struct StemSet
{
    juce::File folder;
    juce::Array<juce::File> files;
    double seconds = 0.0;
    juce::int64 bytesOnDisk = 0;
};

// Tells main whether stems() has run. Without it, the cleanup would write the whole set just to
// delete it when no benchmark was selected.
bool stemsWritten = false;

// Writes the stems on the first call and returns the same set afterwards, so the files are made
// once per process.
const StemSet& stems()
{
    static const StemSet set = []
    {
        stemsWritten = true;
        StemSet s;
        s.folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vorel-import-bench", {}, false);
        s.folder.createDirectory();
        vorel::test::StemSession session;
        session.sampleRate = rate;
        session.hits = vorel::test::groupedHits (12, 12, rate, -2.0f, -2.5f, 700.0, 1500.0);
        session.lengthSeconds = vorel::test::sessionLengthFor (session.hits, rate);
        s.seconds = session.lengthSeconds;
        std::vector<vorel::test::StemSpec> specs ((size_t) stemCount);
        for (int i = 0; i < stemCount; ++i)
        {
            specs[(size_t) i].name = "Mic " + juce::String (i + 1);
            // Each stem is quieter than the one before: 1.0 for the first, 0.5 for the sixth and
            // about 0.36 for the tenth.
            specs[(size_t) i].gain = 1.0f / (1.0f + 0.2f * (float) i);
            // Each stem lags the one before by 12 samples, so the tenth is 108 samples late, or
            // 2.25 ms at 48 kHz.
            specs[(size_t) i].delaySamples = 12 * i;
            specs[(size_t) i].noiseSeed = 100u + (std::uint32_t) (i * 17);
        }
        s.files = vorel::test::writeStems (s.folder, session, specs);
        for (const auto& f : s.files)
            s.bytesOnDisk += f.getSize();
        return s;
    }();
    return set;
}

// Reads the kernel's high-water mark, which is given in kB: "VmHWM: 512000 kB" becomes 500. stod
// skips the leading blanks and stops at the unit. Without such a line the result is 0.
double peakResidentMegabytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0;
    return 0.0;
}

// Times the phases by the progress texts, without their counters ("MEASURING TAILS 3/144").
struct PhaseClock
{
    using Clock = std::chrono::steady_clock;
    // Time is summed per phase name, so a phase that recurs, or runs in several iterations, adds
    // to one entry.
    std::map<std::string, double> seconds;
    std::string current;
    Clock::time_point since = Clock::now();

    // Drops the trailing counter, so "MEASURING TAILS 3/144" and "MEASURING TAILS 4/144" are one
    // phase, and a repeated text returns early without touching the running time.
    void onProgress (const juce::String& text)
    {
        auto phase = text.trimCharactersAtEnd ("0123456789/").trim().toStdString();
        if (phase == current)
            return;
        // Must come before current changes, or the elapsed time would be booked to the new phase.
        close();
        current = phase;
    }

    void close()
    {
        const auto now = Clock::now();
        if (! current.empty())
            seconds[current] += std::chrono::duration<double> (now - since).count();
        // Moves on even when no phase is open, so time spent under an empty name is dropped rather
        // than added to the next phase.
        since = now;
    }
};

void stemAnalysisAndImport (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // Fetched before the loop, so writing the stems falls in no phase.
    const auto& set = stems();
    PhaseClock clock;
    bool ok = true;
    juce::String message;

    for (auto _ : state)
    {
        vorel::test::ProcessorHarness harness (rate, 512, 2);
        auto& processor = harness.session();
        const vorel::Session::ImportProgressCallback progress = [&] (float, const juce::String& text) { clock.onProgress (text); };

        vorel::Session::OfflineImportAnalysis analysis;
        clock.current = "LOADING FILES";
        // The call stands left of && ok, so it runs even after an earlier failure, while ok stays
        // false once anything has failed.
        ok = vorel::test::succeeded (processor.getStemImporter().analyzeStems (set.files, 0, analysis, progress), message) && ok;
        clock.close();
        // With the name cleared, nothing is booked until the import reports its first text.
        clock.current.clear();
        // Works on the source files and the analysis filled in by the call above, so the two
        // cannot be swapped.
        ok = vorel::test::succeeded (processor.getStemImporter().importStems (analysis.sourceFiles, 0, progress, nullptr, &analysis), message) && ok;
        clock.close();
        clock.current.clear();
    }

    if (! ok)
        state.SkipWithError (message.toRawUTF8());

    double total = 0.0;
    for (const auto& [phase, seconds] : clock.seconds)
    {
        const double perRun = seconds / (double) state.iterations();
        total += perRun;
        // Audio length over the time of one run: 300 s of stems analysed in 6 s gives 50. The
        // floor of 1e-9 avoids a division by zero.
        state.counters["x realtime: " + phase] = set.seconds / std::max (perRun, 1e-9);
    }
    // The total is the sum of the named phases, not a separate wall-clock time.
    state.counters["x realtime: whole job"] = set.seconds / std::max (total, 1e-9);
    // The mark covers the whole life of the process, so writing the stems counts towards it too.
    state.counters["peak RSS MB"] = peakResidentMegabytes();
    state.counters["stems on disk MB"] = (double) set.bytesOnDisk / (1024.0 * 1024.0);
    state.counters["peak RSS / stems"] = peakResidentMegabytes() / ((double) set.bytesOnDisk / (1024.0 * 1024.0));
    state.SetLabel (juce::String (stemCount).toStdString() + " stems x " + juce::String (set.seconds, 1).toStdString() + " s, " + message.toStdString());
}
} // namespace

BENCHMARK (stemAnalysisAndImport)->Iterations (1)->Unit (benchmark::kSecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The static set outlives the benchmark run, so its folder can still be reached here.
    if (stemsWritten)
        stems().folder.deleteRecursively();
    return 0;
}
