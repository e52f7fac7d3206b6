// One full paint of the editor at 200 % with a full 12 x 12 matrix of 10 slots, each cell with its waveform
// rings and levels, as a fraction of the editor's 16 ms refresh; anchor: the same paint of the empty editor,
// measured in the same run. And whether painting ever needs the matrix lock: the paints run while another
// thread holds it (a paint that waited would take as long as that thread holds it, 2 s), and the longest
// time a writer waited for the lock while the editor painted.
//
//   xvfb-run -s "-screen 0 1920x1300x24" bench_editor_matrix_paint --benchmark_counters_tabular=true
//
// (200 % needs a display of at least 1424 x 1218.)
#include "BenchSupport.h"
#include "../tests/processor/status_test_access.h"
#include "editor/EditorServices.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/MatrixGridPanel.h"
#include "hosting/VirtualInstrumentHost.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace
{
constexpr double refreshMs = 16.0;

// A cell of ten mono slots whose overviews decay like drum hits.
CellRecord drumCell (float leadDb, int position)
{
    CellRecord cell;
    cell.slotChannelStarts.fill (-1);
    cell.audio.setSize (kNumSlots, 480);
    cell.audio.clear();
    vorel::test::NoiseSource noise ((std::uint32_t) (17 + position));
    for (int s = 0; s < kNumSlots; ++s)
    {
        const auto i = (size_t) s;
        const float peak = std::pow (10.0f, (leadDb - 2.0f * (float) s) / 20.0f);
        cell.slotChannelStarts[i] = s;
        cell.slotChannelCounts[i] = 1;
        cell.slotPeaks[i] = peak;
        const double decay = 40.0 + 3.0 * (position % 17) + 9.0 * s;
        for (int k = 0; k < kOverviewPoints; ++k)
        {
            const float envelope = peak * (float) std::exp (-(double) k / decay);
            cell.slotWaveformMaximum[i][(size_t) k] = envelope * (0.55f + 0.45f * std::abs (noise.next()));
            cell.slotWaveformMinimum[i][(size_t) k] = -envelope * (0.55f + 0.45f * std::abs (noise.next()));
        }
    }
    cell.peak = cell.slotPeaks[0];
    cell.sampleRate = 48000.0;
    return cell;
}

struct PaintRig
{
    explicit PaintRig (bool full)
    {
        auto& p = harness.processor();
        if (full)
        {
            p.setMatrixSize (12, 12);
            for (int c = 0; c < 12; ++c)
                for (int r = 0; r < 12; ++r)
                    ModelsTestAccess::addCell (p, drumCell (-40.0f + 3.0f * (float) c + 0.3f * (float) r, matrixPosition (c, r)));
        }
        editor = std::make_unique<VorelAudioProcessorEditor> (p);
        editor->stopTimer();
        editor->setUiScale (2, false);
        editor->state().selectedColumn = 4;
        editor->state().selectedRow = 6;
        editor->refreshControlsAndStatus();
        image = juce::Image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);
    }
    ~PaintRig() { editor = nullptr; }
    bool atTwice() const { return editor->getScaleFactor() == 2.0f; }
    void paint()
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
    }

    vorel::test::ProcessorHarness harness;
    std::unique_ptr<VorelAudioProcessorEditor> editor;
    juce::Image image;
};

bool needTwice (benchmark::State& state, const PaintRig& rig)
{
    if (rig.atTwice())
        return true;
    state.SkipWithError ("the display is too small for 200 %");
    return false;
}

void reportFraction (benchmark::State& state)
{
    state.counters["fraction_of_16ms_refresh"] = benchmark::Counter (state.iterations() / (refreshMs / 1000.0),
                                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// Anchor: the editor with an empty matrix, painted the same way.
static void BM_Anchor_EmptyEditorPaint200 (benchmark::State& state)
{
    PaintRig paintRig (false);
    if (! needTwice (state, paintRig))
        return;
    for (auto _ : state)
        paintRig.paint();
    reportFraction (state);
}
BENCHMARK (BM_Anchor_EmptyEditorPaint200)->Unit (benchmark::kMillisecond)->UseRealTime();

static void BM_FullMatrixEditorPaint200 (benchmark::State& state)
{
    PaintRig paintRig (true);
    if (! needTwice (state, paintRig))
        return;
    for (auto _ : state)
        paintRig.paint();
    reportFraction (state);
}
BENCHMARK (BM_FullMatrixEditorPaint200)->Unit (benchmark::kMillisecond)->UseRealTime();

// The grid alone (cells, rings, levels, selection), into the same 200 % image.
static void BM_FullMatrixGridOnly200 (benchmark::State& state)
{
    PaintRig paintRig (true);
    if (! needTwice (state, paintRig))
        return;
    for (auto _ : state)
    {
        juce::Graphics g (paintRig.image);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        paintRig.editor->matrixGrid().paint (g);
    }
    reportFraction (state);
}
BENCHMARK (BM_FullMatrixGridOnly200)->Unit (benchmark::kMillisecond)->UseRealTime();

// The refresh's view of the full matrix: a snapshot (shared while nothing changed) and the slot states.
static void BM_FullMatrixViewRefresh (benchmark::State& state)
{
    PaintRig paintRig (true);
    if (! needTwice (state, paintRig))
        return;
    for (auto _ : state)
        paintRig.editor->matrixGrid().refreshView();
    reportFraction (state);
}
BENCHMARK (BM_FullMatrixViewRefresh)->Unit (benchmark::kMicrosecond)->UseRealTime();

// Paints while a writer holds the matrix lock for up to 2 s: a paint that needed the lock would wait it out.
static void BM_FullMatrixPaintWhileTheLockIsHeld (benchmark::State& state)
{
    PaintRig paintRig (true);
    if (! needTwice (state, paintRig))
        return;
    auto& store = paintRig.harness.matrix();
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    std::thread writer ([&] {
        auto lock = store.write();
        {
            std::lock_guard<std::mutex> g (m);
            held = true;
        }
        cv.notify_all();
        std::unique_lock<std::mutex> wait (m);
        cv.wait_for (wait, std::chrono::seconds (2), [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> wait (m);
        cv.wait (wait, [&] { return held; });
    }
    double longest = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        paintRig.paint();
        longest = std::max (longest, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }
    {
        std::lock_guard<std::mutex> g (m);
        release = true;
    }
    cv.notify_all();
    writer.join();
    state.counters["longest_paint_ms_with_lock_held"] = longest;
}
BENCHMARK (BM_FullMatrixPaintWhileTheLockIsHeld)->Iterations (20)->Unit (benchmark::kMillisecond)->UseRealTime();

// The longest time a writer (standing in for a take commit) waited for the matrix lock while the editor painted.
static void BM_FullMatrixWriterWaitDuringPaints (benchmark::State& state)
{
    PaintRig paintRig (true);
    if (! needTwice (state, paintRig))
        return;
    auto& p = paintRig.harness.processor();
    double longest = 0.0;
    for (auto _ : state)
        longest = std::max (longest, ModelsTestAccess::longestMatrixLockWait (p, 10, [&] { paintRig.paint(); }));
    state.counters["writer_longest_wait_us"] = longest * 1.0e6;
}
BENCHMARK (BM_FullMatrixWriterWaitDuringPaints)->Iterations (5)->Unit (benchmark::kMillisecond)->UseRealTime();

int main (int argc, char** argv)
{
    // The editor keeps its settings in a home of its own; the instrument scan runs the application's worker.
    char pattern[] = "/tmp/vorel-bench-XXXXXX";
    const char* made = ::mkdtemp (pattern);
    if (made == nullptr)
        return 2;
    const std::string base (made);
    ::setenv ("HOME", base.c_str(), 1);
    ::setenv ("XDG_CONFIG_HOME", (base + "/.config").c_str(), 1);
    ::setenv ("TMPDIR", base.c_str(), 1);
    vorel::VirtualInstrumentHost::setScanWorkerExecutable (juce::File (VOREL_APP_BINARY));
    runBenchmarksWithJuce (argc, argv);
    juce::File (base).deleteRecursively();
    return 0;
}
