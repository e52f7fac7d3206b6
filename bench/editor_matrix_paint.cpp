// One full paint of the editor at 200 % with a full 12 x 12 matrix of 10 slots, each cell with its waveform
// rings and levels, as a fraction of the editor's 16 ms refresh; anchor: the same paint of the empty editor,
// measured in the same run. And whether painting ever needs the matrix lock: the paints run while another
// thread holds it (a paint that waited would take as long as that thread holds it, 2 s), and the longest
// time a writer waited for the lock while the editor painted. Each rig paints once before it is measured.
//
//   xvfb-run -s "-screen 0 1920x1300x24" bench_editor_matrix_paint --benchmark_counters_tabular=true
//
// (200 % needs a display of at least 1424 x 1218.)
#include "BenchSupport.h"
#include "../tests/editor/DrumCells.h"
#include "editor/EditorServices.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/MatrixGridPanel.h"
#include "hosting/VirtualInstrumentHost.h"
#include "support/ProcessorHarness.h"

#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace
{
constexpr double refreshMs = 16.0;

struct PaintRig
{
    explicit PaintRig (bool full)
    {
        auto& p = harness.processor();
        if (full)
            vorel::test::fillDrumMatrix (harness.session(), 12, 12, kNumSlots);
        editor = std::make_unique<VorelAudioProcessorEditor> (p);
        editor->stopTimer();
        editor->setUiScale (2, false);
        editor->cellPanel().selectCell (4, 6);
        editor->refreshControlsAndStatus();
        image = juce::Image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);
        paint(); // the cell panel reads the selected take, the grid draws its cells once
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

// Runs the body once per iteration and reports its mean time as a fraction of the 16 ms refresh.
template <typename Body>
void measureAgainstRefresh (benchmark::State& state, Body&& body)
{
    double totalMs = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        body();
        totalMs += std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    }
    state.counters["fraction_of_16ms_refresh"] = totalMs / refreshMs / (double) juce::jmax<benchmark::IterationCount> (1, state.iterations());
}
} // namespace

// Anchor: the editor with an empty matrix, painted the same way.
static void BM_Anchor_EmptyEditorPaint200 (benchmark::State& state)
{
    PaintRig paintRig (false);
    if (! needTwice (state, paintRig))
        return;
    measureAgainstRefresh (state, [&] { paintRig.paint(); });
}
BENCHMARK (BM_Anchor_EmptyEditorPaint200)->Unit (benchmark::kMillisecond)->UseRealTime();

static void BM_FullMatrixEditorPaint200 (benchmark::State& state)
{
    PaintRig paintRig (true);
    if (! needTwice (state, paintRig))
        return;
    measureAgainstRefresh (state, [&] { paintRig.paint(); });
}
BENCHMARK (BM_FullMatrixEditorPaint200)->Unit (benchmark::kMillisecond)->UseRealTime();

// The grid alone (cells, rings, levels, selection), into the same 200 % image.
static void BM_FullMatrixGridOnly200 (benchmark::State& state)
{
    PaintRig paintRig (true);
    if (! needTwice (state, paintRig))
        return;
    measureAgainstRefresh (state, [&] {
        juce::Graphics g (paintRig.image);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        paintRig.editor->matrixGrid().paint (g);
    });
}
BENCHMARK (BM_FullMatrixGridOnly200)->Unit (benchmark::kMillisecond)->UseRealTime();

// The refresh's view of the full matrix: a snapshot (shared while nothing changed) and the slot states.
static void BM_FullMatrixViewRefresh (benchmark::State& state)
{
    PaintRig paintRig (true);
    if (! needTwice (state, paintRig))
        return;
    measureAgainstRefresh (state, [&] { paintRig.editor->matrixGrid().refreshView(); });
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
    auto& p = paintRig.harness.session();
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
