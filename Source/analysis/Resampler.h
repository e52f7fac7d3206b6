#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Windowed-sinc sample-rate conversion of whole buffers. Pure functions: no state, no locks.

// Returns the converted audio (the input's channel count), or an empty buffer when refused:
// no channel or sample, a rate that is not finite or outside 8000..768000 Hz, or a result too long.
juce::AudioBuffer<float> resampleBuffer (const juce::AudioBuffer<float>& input, double sourceRate, double targetRate);

// Converts a stereo buffer and its mono companion together, in place. True when done or when the
// rates lie within 0.5 Hz; false (both buffers untouched) when refused, including a stereo buffer
// without two channels or a mono buffer shorter than the stereo one.
bool resampleBufferPair (juce::AudioBuffer<float>& stereo, juce::AudioBuffer<float>& mono, double sourceRate, double targetRate);

// Kernel geometry, exposed for tests and benchmarks.
struct ResamplerKernelShape
{
    double cutoff = 0.0;   // relative to the source Nyquist frequency
    int halfWidth = 0;     // W, in input samples
    int taps = 0;          // 2W + 1
};

ResamplerKernelShape resamplerKernelShape (double sourceRate, double targetRate);

// Output length for n input samples; -1 when it would not fit an int.
int64_t resampledLength (int64_t numInputSamples, double sourceRate, double targetRate);

// Builds the 1025-phase table ((2W + 1) taps per phase, row-major by phase).
std::vector<float> buildResamplerKernelTable (const ResamplerKernelShape& shape);

constexpr int resamplerPhaseCount = 1024;
constexpr double resamplerMinimumRate = 8000.0;
constexpr double resamplerMaximumRate = 768000.0;
