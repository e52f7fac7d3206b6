// Offline render of the project's test synth: a 12 x 12 run (144 notes, default note length and
// interval) of two routed outputs at 48 kHz with 512-sample blocks, from the start to the filled
// matrix. Reports how many times faster than real time the bounce was rendered, and the whole run.
#include "BenchSupport.h"
#include "BenchSynth.h"
#include "processor/VorelAudioProcessor.h"

#include "platform/AtomicFile.h"
#include "support/MessagePump.h"
#include "support/ProcessorHarness.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cstdlib>
#include "support/Said.h"

namespace
{
// Length in seconds of the bounce of slot 1 in the render's folder.
double bounceSeconds (const juce::File& temp)
{
    // The end of the bounce folder's name varies, hence the wildcard. Only direct children of temp
    // are searched, and the first one that yields a reader decides the result.
    for (const auto& folder : temp.findChildFiles (juce::File::findDirectories, false, "Vorel-VX-Offline-Bounce*"))
    {
        juce::WavAudioFormat wav;
        // release() gives up the stream to createReaderFor, and the true flag makes the format
        // delete it when the data is not a WAV file, so a null reader leaves nothing to free here.
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (folder.getChildFile ("SL1.wav").createInputStream().release(), true));
        if (reader != nullptr)
            return (double) reader->lengthInSamples / reader->sampleRate;
    }
    return 0.0;
}

void BM_OfflineRender12x12 (benchmark::State& state)
{
    // TMPDIR has to be set before the harness exists: JUCE takes its temporary directory from it
    // on Linux, and bounceSeconds looks for the bounce under this same folder.
    const auto temp = vorel::platform::createExclusiveFolder (juce::File ("/tmp"), "vorel-bench-");
    ::setenv ("TMPDIR", temp.getFullPathName().toRawUTF8(), 1);
    {
        vorel::test::ProcessorHarness harness (48000.0, 512, 2);
        auto& p = harness.session();
        if (! loadBenchSynth (p.getInstrumentControl(), state))
            return;
        p.getInstrumentControl().setSlotInstrumentOutput (0, 0); // Main, stereo
        p.getInstrumentControl().setSlotInstrumentOutput (2, 2); // the mono bus

        vorel::MidiSamplingSettings settings;
        settings.velocityLayers = 12;
        settings.repetitions = 12;
        settings.renderMode = vorel::InstrumentRenderMode::offline;

        double renderSeconds = 0.0, totalSeconds = 0.0, audioSeconds = 0.0;
        for (auto _ : state)
        {
            juce::String error;
            const auto start = std::chrono::steady_clock::now();
            if (! vorel::test::succeeded (p.getInstrumentControl().startOfflineRender (settings), error))
            {
                state.SkipWithError (error.toRawUTF8());
                return;
            }
            // Starts out equal to start, so a run in which the text change is not seen adds 0 to
            // renderSeconds instead of an undefined time.
            auto rendered = start;
            bool renderDone = false;
            vorel::test::pumpMessagesUntil ([&] {
                const auto status = p.getInstrumentControl().getVirtualSamplingStatus();
                // The first non-empty text other than "OFFLINE RENDER" marks the end of the render
                // phase. renderDone latches it, so later texts cannot move the time.
                if (! renderDone && status.statusText.isNotEmpty() && status.statusText != "OFFLINE RENDER")
                {
                    renderDone = true;
                    rendered = std::chrono::steady_clock::now();
                }
                p.getInstrumentControl().pollVirtualInstrumentTask();
                // The status is read again because the poll just above may have ended the task;
                // the value read before it would cost another pass.
                return ! p.getInstrumentControl().getVirtualSamplingStatus().offlineRender;
            }, 600000);
            // Taken before the result is checked, so copying the cell records does not count as
            // run time.
            const auto end = std::chrono::steady_clock::now();
            const auto status = p.getInstrumentControl().getVirtualSamplingStatus();
            // 12 velocity layers x 12 repetitions must give 144 cells; a partly filled matrix
            // would make the speed figures meaningless.
            if (status.errorText.isNotEmpty() || p.copyCellRecords().size() != 144)
            {
                state.SkipWithError (("the run did not fill the matrix: " + status.errorText).toRawUTF8());
                return;
            }
            renderSeconds += std::chrono::duration<double> (rendered - start).count();
            totalSeconds += std::chrono::duration<double> (end - start).count();
            audioSeconds += bounceSeconds (temp);
        }
        // The bounce length is a mean per run, while the two ratios divide sums: three runs of 10
        // s audio rendered in 2 s each give 30 / 6 = 5 times real time.
        state.counters["bounce_s"] = audioSeconds / (double) state.iterations();
        state.counters["render_x_realtime"] = renderSeconds > 0.0 ? audioSeconds / renderSeconds : 0.0;
        state.counters["whole_run_x_realtime"] = totalSeconds > 0.0 ? audioSeconds / totalSeconds : 0.0;
    }
    // The inner block has closed by now, so the harness is destroyed before the folder it worked
    // in is removed.
    temp.deleteRecursively();
}
BENCHMARK (BM_OfflineRender12x12)->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace

int main (int argc, char** argv)
{
    ::unsetenv ("DISPLAY");
    runBenchmarksWithJuce (argc, argv);
    return 0;
}
