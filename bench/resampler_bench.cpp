// Resampler throughput per rate pair beside libsoxr (very high quality) and libsamplerate
// (best sinc), and the cost of building the kernel table for the widest kernel.
#include "analysis/Resampler.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <random>
#include <vector>

namespace
{
constexpr int channels = 2;

// The benchmarks pick a pair by index, so the DenseRange (0, 4) registrations below must change
// along with the number of entries.
const std::pair<double, double> ratePairs[] = {
    { 44100.0, 48000.0 }, { 48000.0, 44100.0 }, { 96000.0, 48000.0 }, { 48000.0, 96000.0 }, { 44100.0, 96000.0 },
};

// The fixed seed gives each library the same samples for a given length, within half of full
// scale.
juce::AudioBuffer<float> noise (int length)
{
    std::mt19937 random (42);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, uniform (random));
    return buffer;
}

// The two C libraries are fed frame by frame: sample 3 of channel 1 lands at index 3 * 2 + 1 = 7.
std::vector<float> interleaved (const juce::AudioBuffer<float>& buffer)
{
    std::vector<float> out ((size_t) buffer.getNumSamples() * channels);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            out[(size_t) i * channels + (size_t) c] = buffer.getSample (c, i);
    return out;
}

void setLabels (benchmark::State& state, const char* library, double source, double target, int length)
{
    state.SetLabel (std::string (library) + " " + std::to_string ((int) source) + "->" + std::to_string ((int) target));
    // Items are input sample frames: the reported rate reads as frames per second.
    state.SetItemsProcessed ((int64_t) state.iterations() * length);
}

void vorelResampler (benchmark::State& state)
{
    // The benchmark argument is an index into ratePairs, not a rate.
    const auto [source, target] = ratePairs[state.range (0)];
    const int length = (int) source; // one second
    const auto input = noise (length);
    for (auto _ : state)
        benchmark::DoNotOptimize (resampleBuffer (input, source, target));
    setLabels (state, "vorel", source, target, length);
}

void soxrVeryHighQuality (benchmark::State& state)
{
    const auto [source, target] = ratePairs[state.range (0)];
    const int length = (int) source;
    const auto input = interleaved (noise (length));
    // Room for the converted second plus 100 spare frames: 44100 to 48000 gives 48100 frames, or
    // 96200 floats for two channels.
    std::vector<float> output ((size_t) (length * target / source + 100) * channels);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    // Interleaved 32-bit float on both sides, matching the layout that interleaved() produces.
    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    for (auto _ : state)
    {
        size_t done = 0;
        // Lengths are given in frames per channel, hence the division by channels. The one-shot
        // call sets up and frees its resampler each time, so that cost is part of the result.
        soxr_oneshot (source, target, channels, input.data(), (size_t) length, nullptr, output.data(), output.size() / channels, &done, &io,
                      &quality, nullptr);
        benchmark::DoNotOptimize (done);
    }
    setLabels (state, "soxr-vhq", source, target, length);
}

void libsamplerateBestSinc (benchmark::State& state)
{
    const auto [source, target] = ratePairs[state.range (0)];
    const int length = (int) source;
    const auto input = interleaved (noise (length));
    std::vector<float> output ((size_t) (length * target / source + 100) * channels);
    for (auto _ : state)
    {
        // Zeroed and filled anew on each pass, because the call writes its frame counts back into
        // the structure.
        SRC_DATA data {};
        data.data_in = input.data();
        data.data_out = output.data();
        data.input_frames = length;
        data.output_frames = (long) (output.size() / channels);
        // The ratio is output over input: 48000 / 44100 is about 1.088, and a value below 1 lowers
        // the rate.
        data.src_ratio = target / source;
        // Like the one-shot call of soxr, this creates and frees the converter on each pass, so
        // both libraries are timed with their set-up.
        src_simple (&data, SRC_SINC_BEST_QUALITY, channels);
        benchmark::DoNotOptimize (data.output_frames_gen);
    }
    setLabels (state, "libsamplerate-best", source, target, length);
}

void kernelTableFor768kTo8k (benchmark::State& state)
{
    // A reduction of 96 to 1. The shape is worked out before the loop, so only the building of the
    // table is timed.
    const auto shape = resamplerKernelShape (768000.0, 8000.0);
    for (auto _ : state)
        benchmark::DoNotOptimize (buildResamplerKernelTable (shape));
    state.SetLabel (std::to_string (shape.taps) + " taps x 1025 phases");
}
} // namespace

// Runs once for each index from 0 to 4, both ends included, which covers the five rate pairs.
BENCHMARK (vorelResampler)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);
BENCHMARK (soxrVeryHighQuality)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);
BENCHMARK (libsamplerateBestSinc)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);
BENCHMARK (kernelTableFor768kTo8k)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
