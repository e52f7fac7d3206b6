/*
 * Looks for one fast, isolated attack around a given position and proposes a sample slightly ahead
 * of it. Arguments are checked first, then the take from its first sample up to 40 ms past the
 * position becomes a short-time energy curve. The stretch before the search window gives a noise
 * level, the highest energy inside the window gives the peak, and both set a threshold. Walking
 * back from the peak to a quiet run finds the onset, and scans on both sides then reject takes
 * with a second strong event. Each gate returns at once with its own status, so later steps rely
 * on the earlier ones having passed.
 */
#include "analysis/OnsetProposal.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vorel
{
namespace
{
constexpr const char* insufficientPreRoll = "Insufficient pre-roll";
constexpr const char* nonFiniteAudio = "Non-finite audio";
constexpr const char* noContrast = "Insufficient signal/noise contrast";
constexpr const char* attackBeyondWindow = "Attack extends beyond search window";
constexpr const char* noFastAttack = "No isolated fast attack";
constexpr const char* multipleCandidates = "Multiple attack candidates";
constexpr const char* onsetProposed = "Onset proposed";

// Milliseconds to samples: nearest, halves away from zero, at least 1.
int countFor (double ms, double rate) noexcept
{
    const auto n = std::lround (ms * rate / 1000.0);
    return (int) std::max (1L, n);
}

OnsetProposal failed (const char* status)
{
    return { -1, status };
}
} // namespace

OnsetProposal proposeOnset (const float* const* channels,
                            int channelCount,
                            int numSamples,
                            double sampleRate,
                            int position) noexcept
{
    try
    {
        if (channels == nullptr || channelCount < 1)
            return failed (insufficientPreRoll);

        for (int c = 0; c < channelCount; ++c)
            if (channels[c] == nullptr)
                return failed (insufficientPreRoll);

        // The range keeps every count below small: 40 ms at 768000 Hz is 30720 samples.
        if (! std::isfinite (sampleRate) || sampleRate < 8000.0 || sampleRate > 768000.0)
            return failed (insufficientPreRoll);

        if (position < 0 || position >= numSamples)
            return failed (insufficientPreRoll);

        const int I = countFor (0.25, sampleRate);
        const int c05 = countFor (0.5, sampleRate);
        const int c1 = countFor (1.0, sampleRate);
        const int c2 = countFor (2.0, sampleRate);
        const int c5 = countFor (5.0, sampleRate);
        const int c10 = countFor (10.0, sampleRate);
        const int c20 = countFor (20.0, sampleRate);
        const int c30 = countFor (30.0, sampleRate);
        const int c40 = countFor (40.0, sampleRate);

        const int H = std::max (I, position - c30);
        const int E = (int) std::min ((long long) position + c40, (long long) numSamples);
        const int N0 = std::max (I, H - c20);

        if (H - N0 < c5 || E - H < c10)
            return failed (insufficientPreRoll);

        // Short-time energy: mean over the last I samples of the largest square.
        std::vector<double> energy ((size_t) E);
        std::vector<double> ring ((size_t) I, 0.0);
        double runningSum = 0.0;
        int ringIndex = 0;

        for (int i = 0; i < E; ++i)
        {
            double p = 0.0;

            for (int c = 0; c < channelCount; ++c)
            {
                const float v = channels[c][i];

                // A single NaN or infinity would stay in runningSum for good, so the scan stops
                // here.
                if (! std::isfinite (v))
                    return failed (nonFiniteAudio);

                p = std::max (p, (double) v * (double) v);
            }

            runningSum += p - ring[(size_t) ringIndex];
            ring[(size_t) ringIndex] = p;
            ringIndex = (ringIndex + 1) % I;
            // Rounding in the add and subtract can leave a tiny negative sum.
            energy[(size_t) i] = std::max (0.0, runningSum / (double) I);
        }

        // Noise level: 70th percentile of the energy before the search window.
        std::vector<double> noise (energy.begin() + N0, energy.begin() + H);
        const auto rank = (size_t) ((7 * noise.size()) / 10);
        std::nth_element (noise.begin(), noise.begin() + (std::ptrdiff_t) rank, noise.end());
        const double Q = std::max (noise[rank], 1e-18);

        int M = H;
        for (int i = H + 1; i < E; ++i)
            if (energy[(size_t) i] > energy[(size_t) M])
                M = i;

        // The strict comparison above keeps the earliest of equal maxima.
        const double Ep = energy[(size_t) M];

        if (Ep < 1e-16 || Ep < 100.0 * Q)
            return failed (noContrast);

        // With the peak this close to the end, the energy may still be rising.
        if (M >= E - I)
            return failed (attackBeyondWindow);

        // 40 dB under the peak or 12 dB over the noise, whichever is higher. Since Ep is at least
        // 100 Q, theta stays below Ep.
        const double theta = std::max (Ep * 0.0001, 16.0 * Q);

        int c = H;
        int run = 0;
        for (int j = M; j >= H + 1; --j)
        {
            run = energy[(size_t) j] < theta ? run + 1 : 0;

            if (run >= c1)
            {
                c = j;
                break;
            }
        }

        // The walk stops at H + 1, so c still equals H only if no 1 ms quiet run was found.
        if (c == H || M - c > c30)
            return failed (noFastAttack);

        // The run covers c to c + c1 - 1, which makes this the first sample at or above theta
        // after it.
        const int onset = c + c1;
        const double quarterPeak = Ep / 4.0;

        for (int j = H; j < onset - c2; ++j)
            if (energy[(size_t) j] > quarterPeak)
                return failed (multipleCandidates);

        bool decayed = false;
        run = 0;
        for (int k = M + 1; k < E; ++k)
        {
            run = energy[(size_t) k] < theta ? run + 1 : 0;

            if (run >= c2)
                decayed = true;

            // Ringing before the energy has stayed under theta for 2 ms belongs to the same hit; a
            // later rise above a quarter of the peak counts as another.
            if (decayed && energy[(size_t) k] > quarterPeak)
                return failed (multipleCandidates);
        }

        // Backs off by 0.5 ms plus the averaging length, 24 + 12 = 36 samples at 48 kHz.
        return { std::max (0, onset - c05 - I), onsetProposed };
    }
    catch (...)
    {
        return failed (insufficientPreRoll);
    }
}
} // namespace vorel
