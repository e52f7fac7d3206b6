// What one rescan of the audio devices costs on the message thread, against a named anchor measured in the same
// run: one full paint of the editor at 100 % (what the 16 ms refresh repaints). The routing check runs every
// 480 ms; without a pending route it only builds the routing signature (also measured), and a missing device is
// rescanned at most every 2 s.
//
//   bench_device_rescan --benchmark_counters_tabular=true
//
// The JACK rescan opens a client of a real dummy server started here; ALSA scans the machine's cards.
#include "BenchSupport.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "settings/AudioRouting.h"
#include "support/JackTestRig.h"
#include "support/ProcessorHarness.h"
#include "support/ScopedEnv.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace
{
vorel::test::JackServer& jackServer()
{
    static vorel::test::JackServer server (juce::File::getSpecialLocation (juce::File::tempDirectory));
    return server;
}

void rescan (benchmark::State& state, juce::AudioIODeviceType* type)
{
    if (type == nullptr)
    {
        state.SkipWithError ("device type unavailable");
        return;
    }
    for (auto _ : state)
        type->scanForDevices();
    state.counters["devices"] = type->getDeviceNames (true).size() + type->getDeviceNames (false).size();
}
} // namespace

// Anchor: one paint of the whole editor at 100 % into an image.
static void BM_Anchor_EditorPaint100 (benchmark::State& state)
{
    vorel::test::ProcessorHarness harness;
    VorelAudioProcessorEditor editor (harness.processor());
    editor.stopTimer();
    editor.setUiScale (0, false);
    juce::Image image (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, false);
    }
}
BENCHMARK (BM_Anchor_EditorPaint100)->Unit (benchmark::kMillisecond);

static void BM_JackRescan_ServerRunning (benchmark::State& state)
{
    auto& server = jackServer();
    vorel::test::ScopedEnv env ("JACK_DEFAULT_SERVER", server.name().toRawUTF8());
    std::unique_ptr<juce::AudioIODeviceType> type (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    rescan (state, type.get());
}
BENCHMARK (BM_JackRescan_ServerRunning)->Unit (benchmark::kMillisecond);

static void BM_JackRescan_NoServer (benchmark::State& state)
{
    vorel::test::ScopedEnv env ("JACK_DEFAULT_SERVER", "vorel-bench-no-such-server");
    std::unique_ptr<juce::AudioIODeviceType> type (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    rescan (state, type.get());
}
BENCHMARK (BM_JackRescan_NoServer)->Unit (benchmark::kMillisecond);

static void BM_AlsaRescan (benchmark::State& state)
{
    std::unique_ptr<juce::AudioIODeviceType> type (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    rescan (state, type.get());
}
BENCHMARK (BM_AlsaRescan)->Unit (benchmark::kMillisecond);

// The routing check with nothing pending: the signature of the current setup and the active inputs.
static void BM_RoutingCheckNothingPending (benchmark::State& state)
{
    vorel::test::ProcessorHarness harness;
    juce::AudioDeviceManager manager;
    vorel::settings::DeviceHost host;
    host.manager = &manager;
    vorel::settings::AudioRouting routing (harness.session(), host);
    for (auto _ : state)
        benchmark::DoNotOptimize (routing.checkAudioRouting (true));
}
BENCHMARK (BM_RoutingCheckNothingPending)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    // The editor stores its scale in the interface settings: keep that out of the user's own.
    const auto home = juce::File::createTempFile ("vorel-bench-home");
    home.createDirectory();
    vorel::test::ScopedEnv config ("XDG_CONFIG_HOME", home.getFullPathName().toRawUTF8());
    runBenchmarksWithJuce (argc, argv);
    home.deleteRecursively();
    return 0;
}
