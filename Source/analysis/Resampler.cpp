#include "analysis/Resampler.h"

#include <cmath>
#include <limits>

namespace
{
bool rateAccepted (double rate)
{
    return std::isfinite (rate) && rate >= resamplerMinimumRate && rate <= resamplerMaximumRate;
}

bool ratesMatch (double a, double b)
{
    return std::abs (a - b) < 0.5;
}
} // namespace

ResamplerKernelShape resamplerKernelShape (double sourceRate, double targetRate)
{
    ResamplerKernelShape shape;
    shape.cutoff = std::min (targetRate / sourceRate, 1.0) * 0.95;
    shape.halfWidth = (int) std::ceil (32.0 / shape.cutoff);
    shape.taps = 2 * shape.halfWidth + 1;
    return shape;
}

int64_t resampledLength (int64_t numInputSamples, double sourceRate, double targetRate)
{
    // std::round rounds halves away from zero.
    const double exact = std::round ((double) numInputSamples * targetRate / sourceRate);
    if (! (exact <= (double) std::numeric_limits<int>::max()))
        return -1;
    return std::max<int64_t> (1, (int64_t) exact);
}

std::vector<float> buildResamplerKernelTable (const ResamplerKernelShape& shape)
{
    const int taps = shape.taps;
    const int w = shape.halfWidth;
    const double fc = shape.cutoff;
    const double pi = 3.14159265358979323846;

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
        for (int k = 0; k < taps; ++k)
            out[k] = (float) (row[(size_t) k] / sum);
    }

    return table;
}

juce::AudioBuffer<float> resampleBuffer (const juce::AudioBuffer<float>& input, double sourceRate, double targetRate)
{
    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();

    if (channels <= 0 || n <= 0 || ! rateAccepted (sourceRate) || ! rateAccepted (targetRate))
        return {};

    if (ratesMatch (sourceRate, targetRate))
        return juce::AudioBuffer<float> (input);

    const int64_t length = resampledLength (n, sourceRate, targetRate);
    if (length < 0)
        return {};

    const auto shape = resamplerKernelShape (sourceRate, targetRate);
    const auto table = buildResamplerKernelTable (shape);
    const int taps = shape.taps;
    const int w = shape.halfWidth;

    juce::AudioBuffer<float> output (channels, (int) length);
    std::vector<float> kernel ((size_t) taps);
    const double step = sourceRate / targetRate;

    for (int64_t j = 0; j < length; ++j)
    {
        const double t = (double) j * step;
        const int64_t i = (int64_t) t;
        const double q = (t - (double) i) * (double) resamplerPhaseCount;
        const int phase = std::min ((int) q, resamplerPhaseCount - 1);
        const float frac = (float) (q - (double) phase);

        // Taps whose input sample i + k - W lies inside the buffer.
        const int64_t first = i - w;
        const int kBegin = (int) std::max<int64_t> (0, -first);
        const int kEnd = (int) std::min<int64_t> (taps, (int64_t) n - first);

        const float* a = table.data() + (size_t) phase * (size_t) taps;
        const float* b = a + taps;
        for (int k = kBegin; k < kEnd; ++k)
            kernel[(size_t) k] = a[k] + frac * (b[k] - a[k]);

        for (int c = 0; c < channels; ++c)
        {
            const float* in = input.getReadPointer (c) + first;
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

bool resampleBufferPair (juce::AudioBuffer<float>& stereo, juce::AudioBuffer<float>& mono, double sourceRate, double targetRate)
{
    if (ratesMatch (sourceRate, targetRate))
        return true;

    const int n = stereo.getNumSamples();
    // The mono buffer must cover the stereo one; a shorter one is refused rather than over-read.
    if (stereo.getNumChannels() < 2 || mono.getNumChannels() < 1 || mono.getNumSamples() < n)
        return false;

    juce::AudioBuffer<float> joined (3, n);
    joined.copyFrom (0, 0, stereo, 0, 0, n);
    joined.copyFrom (1, 0, stereo, 1, 0, n);
    joined.copyFrom (2, 0, mono, 0, 0, n);

    auto converted = resampleBuffer (joined, sourceRate, targetRate);
    if (converted.getNumChannels() == 0)
        return false;

    const int length = converted.getNumSamples();
    stereo.setSize (2, length);
    mono.setSize (1, length);
    stereo.copyFrom (0, 0, converted, 0, 0, length);
    stereo.copyFrom (1, 0, converted, 1, 0, length);
    mono.copyFrom (0, 0, converted, 2, 0, length);
    return true;
}
