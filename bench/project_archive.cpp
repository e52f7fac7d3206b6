// Packing, verifying and extracting a project archive of a large staging
// folder, beside `cp` of the same bytes in the same run. The peak resident
// memory is reported with each result: the container streams, so it stays flat
// whatever the size. VOREL_BENCH_PROJECT_MB sets the size (default 1024).
#include "project/ProjectContainer.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace
{
// The size never falls below 1 MiB: atoll turns text without a number into 0, and the maximum
// lifts 0 and negative values to 1.
juce::int64 projectBytes()
{
    const auto* text = std::getenv ("VOREL_BENCH_PROJECT_MB");
    const auto mb = text != nullptr ? std::atoll (text) : 1024;
    return (juce::int64) std::max<long long> (mb, 1) * 1024 * 1024;
}

struct Fixture
{
    Fixture()
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vorel-bench-project", "");
        staging = root.getChildFile ("staging");
        // Creates the missing parents as well, so root and staging come into being here.
        staging.getChildFile ("media").createDirectory();
        const auto total = projectBytes();
        const juce::int64 member = 64 * 1024 * 1024;
        std::vector<char> chunk (1 << 20);
        std::uint32_t x = 1;
        for (auto& c : chunk)
        {
            // A linear congruential generator with a fixed seed, so the bytes are the same on each
            // run. The top byte is taken because the low bits of such a generator repeat after
            // short periods.
            x = x * 1664525u + 1013904223u;
            c = (char) (x >> 24);
        }
        staging.getChildFile ("project.xml").replaceWithText ("<VOREL_PROJECT/>");
        // written counts across all files while n counts within one. A total of 100 MiB gives a
        // file of 64 MiB and one of 36 MiB; the default of 1024 MiB gives 16 full files.
        for (juce::int64 written = 0, index = 0; written < total; ++index)
        {
            // The stream lives for one pass only, so each file is flushed and closed before the
            // archive is written from the folder.
            juce::FileOutputStream out (staging.getChildFile ("media/" + juce::String (index) + ".wav"));
            for (juce::int64 n = 0; n < member && written < total; n += (juce::int64) chunk.size())
            {
                out.write (chunk.data(), chunk.size());
                written += (juce::int64) chunk.size();
            }
        }
        archive = root.getChildFile ("session.vorel");
        vorel::project::writeProjectArchive (staging, archive);
    }
    ~Fixture() { root.deleteRecursively(); }

    juce::File root, staging, archive;
};

// Built on first use. The benchmarks call it before their loops, which keeps the set-up out of the
// measured time, and the folder is removed when the static is destroyed at exit.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

void report (benchmark::State& state)
{
    // Every result is set against the same payload size, so the rates of the four benchmarks can
    // be compared directly.
    state.SetBytesProcessed (state.iterations() * projectBytes());
    state.counters["peak_rss_mb"] = peakResidentMb();
}

void BM_PackProjectArchive (benchmark::State& state)
{
    auto& f = fixture();
    const auto target = f.root.getChildFile ("packed.vorel");
    for (auto _ : state)
        vorel::project::writeProjectArchive (f.staging, target);
    target.deleteFile();
    report (state);
}

void BM_VerifyProjectArchive (benchmark::State& state)
{
    auto& f = fixture();
    // The flag is true here and false in the extraction benchmark; both read the archive that the
    // fixture wrote.
    for (auto _ : state)
        vorel::project::readProjectArchive (f.archive, f.root, true, {});
    report (state);
}

void BM_ExtractProjectArchive (benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state)
    {
        const auto destination = f.root.getChildFile ("extracted");
        state.PauseTiming();
        // Each pass starts from an empty folder, and the removal of the previous extraction is
        // kept out of the time. The last one goes with the fixture's root.
        destination.deleteRecursively();
        destination.createDirectory();
        state.ResumeTiming();
        vorel::project::readProjectArchive (f.archive, destination, false, {});
    }
    report (state);
}

// The same bytes copied by cp, with the same flush to disk at the end.
void BM_CopyStagingWithCp (benchmark::State& state)
{
    auto& f = fixture();
    const auto copy = f.root.getChildFile ("copy");
    // The quotes keep a path with spaces in one piece, and && makes a failed cp show in the exit
    // status instead of being hidden by sync.
    const auto command = "cp -r '" + f.staging.getFullPathName().toStdString() + "' '" + copy.getFullPathName().toStdString()
                         + "' && sync -f '" + copy.getFullPathName().toStdString() + "'";
    for (auto _ : state)
    {
        state.PauseTiming();
        // The old copy has to go first: cp -r into an existing folder would put a staging folder
        // inside it instead of recreating it.
        copy.deleteRecursively();
        state.ResumeTiming();
        if (std::system (command.c_str()) != 0)
            state.SkipWithError ("cp failed");
    }
    copy.deleteRecursively();
    report (state);
}
} // namespace

BENCHMARK (BM_PackProjectArchive)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (BM_VerifyProjectArchive)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (BM_ExtractProjectArchive)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
// Wall time matters most here, since cp and sync run in child processes whose work does not appear
// in this process's own CPU time.
BENCHMARK (BM_CopyStagingWithCp)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

BENCHMARK_MAIN();
