#pragma once

// Matrices for editor tests and benchmarks: cells whose overviews decay like drum hits, put straight into
// the processor's matrix.
#include "processor/status_test_access.h"
#include "support/SignalGenerators.h"

#include <cmath>

namespace vorel::test
{
// A cell holding `slots` mono slots whose peak is leadDb - 2 dB per slot and whose overview is a decaying
// burst (differently shaped per position).
inline CellRecord drumCell (int slots, float leadDb, int position, int samples = 4800)
{
    CellRecord cell;
    cell.slotChannelStarts.fill (-1);
    cell.audio.setSize (juce::jmax (1, slots), samples);
    cell.audio.clear();
    NoiseSource noise ((std::uint32_t) (17 + position));
    for (int s = 0; s < slots; ++s)
    {
        const auto i = (size_t) s;
        const float peak = std::pow (10.0f, (leadDb - 2.0f * (float) s) / 20.0f);
        cell.slotChannelStarts[i] = s;
        cell.slotChannelCounts[i] = 1;
        cell.slotPeaks[i] = peak;
        cell.slotRms[i] = 0.3f * peak;
        const double decay = 40.0 + 3.0 * (position % 17) + 9.0 * s;
        for (int k = 0; k < kOverviewPoints; ++k)
        {
            const float envelope = peak * (float) std::exp (-(double) k / decay);
            cell.slotWaveformMaximum[i][(size_t) k] = envelope * (0.55f + 0.45f * std::abs (noise.next()));
            cell.slotWaveformMinimum[i][(size_t) k] = -envelope * (0.55f + 0.45f * std::abs (noise.next()));
        }
        for (int n = 0; n < samples; ++n)
            cell.audio.setSample (s, n, peak * (float) std::exp (-(double) n / 600.0) * noise.next());
    }
    cell.peak = cell.slotPeaks[0];
    cell.rms = cell.slotRms[0];
    cell.sampleRate = 48000.0;
    return cell;
}

// Sets the matrix size and fills every position, quietest column first.
inline void fillDrumMatrix (vorel::Session& p, int columns, int rows, int slots)
{
    p.setMatrixSize (columns, rows);
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r)
            ModelsTestAccess::addCell (p, drumCell (slots, -40.0f + 36.0f * (float) c / (float) juce::jmax (1, columns - 1) + 0.3f * (float) r,
                                                    matrixPosition (c, r)));
}

} // namespace vorel::test
