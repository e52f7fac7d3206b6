/*
 * Converts audio between sample rates with a windowed sinc kernel, tabulated at evenly spaced
 * fractional positions. resampleBuffer rejects unusable input with an empty buffer, copies the
 * input when the rates match, and otherwise takes the kernel's shape from the rate ratio, builds
 * the table and convolves. For each output sample it blends the two table rows nearest to the
 * fractional input position. The table is rebuilt on each conversion; no state is kept between
 * calls.
 */
#pragma once

// The resampler as it was before its tables were cached and its inner loop vectorised: the
// reference that the fast one must stay within 1e-6 of.
#include "analysis/Resampler.h"

#include <cmath>
#include <limits>
#include <vector>

namespace resampler_reference
{
inline bool referenceRateAccepted (double rate)
{
    return std::isfinite (rate) && rate >= resamplerMinimumRate && rate <= resamplerMaximumRate;
}

// Rates less than half a hertz apart count as equal: 48000 and 48000.4 lead to a plain copy.
inline bool referenceRatesMatch (double a, double b)
{
    return std::abs (a - b) < 0.5;
}

inline ResamplerKernelShape kernelShape (double sourceRate, double targetRate)
{
    ResamplerKernelShape shape;
    shape.cutoff = std::min (targetRate / sourceRate, 1.0) * 0.95;
    shape.halfWidth = (int) std::ceil (32.0 / shape.cutoff);
    shape.taps = 2 * shape.halfWidth + 1;
    return shape;
}

inline int64_t outputLength (int64_t numInputSamples, double sourceRate, double targetRate)
{
    const double exact = std::round ((double) numInputSamples * targetRate / sourceRate);
    // Tested before the cast, because converting a double outside the integer's range is
    // undefined. The negated form also catches NaN.
    if (! (exact <= (double) std::numeric_limits<int>::max()))
        return -1;
    return std::max<int64_t> (1, (int64_t) exact);
}

inline std::vector<float> buildKernelTable (const ResamplerKernelShape& shape)
{
    const int taps = shape.taps;
    const int w = shape.halfWidth;
    const double fc = shape.cutoff;
    const double pi = 3.14159265358979323846;

    // One row more than there are phases, so that the last phase still has a next row to blend
    // with.
    std::vector<float> table ((size_t) (resamplerPhaseCount + 1) * (size_t) taps);
    std::vector<double> row ((size_t) taps);

    for (int p = 0; p <= resamplerPhaseCount; ++p)
    {
        double sum = 0.0;
        for (int k = 0; k < taps; ++k)
        {
            const double x = (double) (k - w) - (double) p / (double) resamplerPhaseCount;
            const double window = std::abs (x) < (double) w
                                      ? 0.42 + 0.5 * std::cos (pi * x / w) + 0.08 * std::cos (2.0 * pi * x / w)
                                      : 0.0;
            const double s = pi * fc * x;
            const double sinc = std::abs (s) < 1e-12 ? 1.0 : std::sin (s) / s;
            row[(size_t) k] = fc * sinc * window;
            sum += row[(size_t) k];
        }

        float* out = table.data() + (size_t) p * (size_t) taps;
        // Dividing by the sum gives each row unity gain for a constant signal, whatever its phase.
        for (int k = 0; k < taps; ++k)
            out[k] = (float) (row[(size_t) k] / sum);
    }

    return table;
}

inline juce::AudioBuffer<float> resampleBuffer (const juce::AudioBuffer<float>& input, double sourceRate, double targetRate)
{
    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();

    if (channels <= 0 || n <= 0 || ! referenceRateAccepted (sourceRate) || ! referenceRateAccepted (targetRate))
        return {};

    if (referenceRatesMatch (sourceRate, targetRate))
        return juce::AudioBuffer<float> (input);

    const int64_t length = outputLength (n, sourceRate, targetRate);
    if (length < 0)
        return {};

    const auto shape = kernelShape (sourceRate, targetRate);
    const auto table = buildKernelTable (shape);
    const int taps = shape.taps;
    const int w = shape.halfWidth;

    juce::AudioBuffer<float> output (channels, (int) length);
    std::vector<float> kernel ((size_t) taps);
    const double step = sourceRate / targetRate;

    for (int64_t j = 0; j < length; ++j)
    {
        // Multiplied afresh for each sample, so rounding errors do not add up as they would with a
        // running position.
        const double t = (double) j * step;
        const int64_t i = (int64_t) t;
        const double q = (t - (double) i) * (double) resamplerPhaseCount;
        const int phase = std::min ((int) q, resamplerPhaseCount - 1);
        const float frac = (float) (q - (double) phase);

        // Taps whose input sample i + k - W lies inside the buffer.
        const int64_t first = i - w;
        // At j = 0 the window starts at -w, so the first w taps are skipped. Skipped taps count as
        // silence and the rest are not rescaled, so the level drops near both ends.
        const int kBegin = (int) std::max<int64_t> (0, -first);
        const int kEnd = (int) std::min<int64_t> (taps, (int64_t) n - first);

        const float* a = table.data() + (size_t) phase * (size_t) taps;
        const float* b = a + taps;
        for (int k = kBegin; k < kEnd; ++k)
            kernel[(size_t) k] = a[k] + frac * (b[k] - a[k]);

        for (int c = 0; c < channels; ++c)
        {
            const float* in = input.getReadPointer (c) + first;
            // Products are formed in float and summed in double. The split into four sums and the
            // order in which they are joined affect the last bits of the result.
            double acc0 = 0.0, acc1 = 0.0, acc2 = 0.0, acc3 = 0.0;
            int k = kBegin;
            for (; k + 4 <= kEnd; k += 4)
            {
                acc0 += (double) (in[k] * kernel[(size_t) k]);
                acc1 += (double) (in[k + 1] * kernel[(size_t) k + 1]);
                acc2 += (double) (in[k + 2] * kernel[(size_t) k + 2]);
                acc3 += (double) (in[k + 3] * kernel[(size_t) k + 3]);
            }
            for (; k < kEnd; ++k)
                acc0 += (double) (in[k] * kernel[(size_t) k]);

            output.setSample (c, (int) j, (float) ((acc0 + acc1) + (acc2 + acc3)));
        }
    }

    return output;
}
} // namespace resampler_reference
