// Saving and opening a whole recorded session, beside `cp` of the saved file in the same run. The
// session is recorded through processBlock: 10 stereo slots, one take per cell of a 12 x 12 matrix
// (about 1 GB of audio). VOREL_BENCH_SESSION_CELLS sets the number of takes (default 144).
#include "processor/VorelAudioProcessor.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include "support/Said.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int channels = 20;

int sessionCells()
{
    const auto* text = std::getenv ("VOREL_BENCH_SESSION_CELLS");
    return juce::jlimit (1, 144, text != nullptr ? std::atoi (text) : 144);
}

struct Session
{
    Session() : harness (rate, 512, channels)
    {
        auto& p = harness.session();
        for (int s = 0; s < kNumSlots; ++s)
            p.setSlotInputChannel (s, 2 * s, true);
        p.setManualNoiseFloorEnabled (true);
        p.setManualNoiseFloorDb (-70.0f);
        p.setMatrixSize (12, 12);
        p.setCaptureArmed (true);

        // One hit per 1.5 s, recorded in pieces so that the input never has to exist whole.
        const int cells = sessionCells();
        const int piece = (int) (1.5 * rate);
        for (int i = 0; i < cells; ++i)
        {
            juce::AudioBuffer<float> input (channels, piece);
            input.clear();
            vorel::test::DrumHit hit;
            hit.start = (int) (0.2 * rate);
            hit.peak = juce::Decibels::decibelsToGain (-30.0f + 24.0f * (float) i / (float) juce::jmax (1, cells - 1));
            hit.seed = 11u + (std::uint32_t) i;
            for (int c = 0; c < channels; ++c)
            {
                vorel::test::addNoiseFloor (input, c, -70.0f, 100u + (std::uint32_t) (c + i * channels));
                vorel::test::addDrumHit (input, c, rate, hit, c * 3, 1.0f - 0.02f * (float) c);
            }
            harness.feed (input);
        }
        harness.feedSilence ((int) rate);
        p.setCaptureArmed (false);

        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vorel-bench-session", "");
        root.createDirectory();
        project = root.getChildFile ("session.vorel");
        juce::String error;
        if (! vorel::test::succeeded (p.getProjectFiles().writeProject (project, juce::XmlElement ("EDITOR")), error))
            std::fprintf (stderr, "save failed: %s\n", error.toRawUTF8());
        std::fprintf (stderr, "session: %d cells, project %.1f MB\n", p.countFilledPositions(),
                      (double) project.getSize() / 1e6);
    }
    ~Session() { root.deleteRecursively(); }

    vorel::test::ProcessorHarness harness;
    juce::File root, project;
};

Session& session()
{
    static Session s;
    return s;
}

void report (benchmark::State& state)
{
    state.SetBytesProcessed (state.iterations() * session().project.getSize());
    state.counters["peak_rss_mb"] = peakResidentMb();
}

void BM_SaveSession (benchmark::State& state)
{
    auto& s = session();
    const auto target = s.root.getChildFile ("saved.vorel");
    juce::String error;
    for (auto _ : state)
        if (! vorel::test::succeeded (s.harness.session().getProjectFiles().writeProject (target, juce::XmlElement ("EDITOR")), error))
            state.SkipWithError (error.toRawUTF8());
    target.deleteFile();
    report (state);
}

// Resident set of this process in MiB (VmRSS).
double residentMb()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::atof (line.c_str() + 6) / 1024.0;
    return 0.0;
}

// Starts the peak resident set afresh from the current one (Linux: "5" in clear_refs).
bool resetPeakResident()
{
    std::ofstream refs ("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    return refs.good();
}

void BM_OpenSession (benchmark::State& state)
{
    auto& s = session();
    vorel::test::ProcessorHarness other (rate, 512, channels);
    juce::String error;
    double growth = 0.0;
    bool measured = true;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto start = residentMb();
        measured = resetPeakResident() && measured;
        state.ResumeTiming();
        if (! vorel::test::succeeded (other.session().getProjectFiles().readProject (s.project, {}), error))
            state.SkipWithError (error.toRawUTF8());
        growth = std::max (growth, peakResidentMb() - start);
    }
    report (state);
    // What an open needs above what the process held before it (the second open replaces a session).
    if (measured)
        state.counters["open_peak_growth_mb"] = growth;
}

// The saved file copied by cp, with the same flush to disk at the end.
void BM_CopySessionWithCp (benchmark::State& state)
{
    auto& s = session();
    const auto copy = s.root.getChildFile ("copy.vorel");
    const auto command = "cp '" + s.project.getFullPathName().toStdString() + "' '" + copy.getFullPathName().toStdString()
                         + "' && sync -f '" + copy.getFullPathName().toStdString() + "'";
    for (auto _ : state)
    {
        state.PauseTiming();
        copy.deleteFile();
        state.ResumeTiming();
        if (std::system (command.c_str()) != 0)
            state.SkipWithError ("cp failed");
    }
    copy.deleteFile();
    report (state);
}
} // namespace

BENCHMARK (BM_SaveSession)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (BM_OpenSession)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (BM_CopySessionWithCp)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();

BENCHMARK_MAIN();
