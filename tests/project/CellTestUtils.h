/*
 * Compares two cells field by field and builds cells filled with reproducible values, so that a
 * test can send a cell through storage and see exactly what changed. Plain fields are compared by
 * their bytes, names by value and the two sample buffers by content. The generator derives
 * everything from one seed: its low bits choose the flags, and a single random stream fills
 * samples, meters and request values in a fixed order, so a draw added in the middle changes the
 * values drawn after it.
 */
#pragma once

#include "matrix/CellRecord.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace vorel::project::testing
{

// Compares object bytes, not values: -0.0f and 0.0f differ, while a NaN equals its own copy. This
// only suits types without padding or pointers to their content.
template <typename T>
bool sameBits (const T& a, const T& b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

inline bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumSamples() == 0 && b.getNumSamples() == 0)
        return true; // an empty take is not stored, whatever its channel count
    return vorel::test::sameSamples (a, b);
}

// Every field that the project carries, bit for bit (fixedPosition is the reader's business).
inline void expectSameCell (const CellRecord& a, const CellRecord& b, bool compareAudio = true)
{
// Expands to EXPECT, not ASSERT, so one run reports every differing field, with its name taken
// from the macro argument.
#define VOREL_EXPECT_FIELD(f) EXPECT_TRUE (sameBits (a.f, b.f)) << #f
    VOREL_EXPECT_FIELD (virtualInstrumentSource);
    VOREL_EXPECT_FIELD (sourceFormat);
    // Strings hold a pointer to their text, so equal names could differ in bytes; these are
    // compared by value.
    EXPECT_EQ (a.slotNames, b.slotNames);
    VOREL_EXPECT_FIELD (slotChannelStarts);
    VOREL_EXPECT_FIELD (slotChannelCounts);
    VOREL_EXPECT_FIELD (slotPeaks);
    VOREL_EXPECT_FIELD (slotRms);
    VOREL_EXPECT_FIELD (slotWaveformMinimum);
    VOREL_EXPECT_FIELD (slotWaveformMaximum);
    VOREL_EXPECT_FIELD (peak);
    VOREL_EXPECT_FIELD (rms);
    VOREL_EXPECT_FIELD (sampleRate);
    VOREL_EXPECT_FIELD (sourceOrder);
    VOREL_EXPECT_FIELD (punchRecorded);
    VOREL_EXPECT_FIELD (appliedOffsetSamples);
    VOREL_EXPECT_FIELD (appliedFadeOutSamples);
    VOREL_EXPECT_FIELD (slotAppliedEndSamples);
    VOREL_EXPECT_FIELD (slotDetectedEndSamples);
    VOREL_EXPECT_FIELD (slotAppliedFadeOutSamples);
    VOREL_EXPECT_FIELD (requestedOffsetMs);
    VOREL_EXPECT_FIELD (requestedManualEnd);
    VOREL_EXPECT_FIELD (requestedEndMs);
    VOREL_EXPECT_FIELD (requestedFadeOutMs);
    VOREL_EXPECT_FIELD (requestedSlotFadeOutMs);
    VOREL_EXPECT_FIELD (requestedFadeCurve);
    VOREL_EXPECT_FIELD (requestedSlotFadeCurve);
    VOREL_EXPECT_FIELD (requestedAutoEndThresholdDb);
    VOREL_EXPECT_FIELD (requestedAutoEndPadMs);
    VOREL_EXPECT_FIELD (liveSourceStartSearchSample);
    VOREL_EXPECT_FIELD (sourceZeroStartSample);
    VOREL_EXPECT_FIELD (autoTrimZeroStartSample);
    VOREL_EXPECT_FIELD (sourceLeadSlot);
    VOREL_EXPECT_FIELD (layerNormalizationGain);
    VOREL_EXPECT_FIELD (dynamicsGainDb);
    VOREL_EXPECT_FIELD (preserveAutomaticTailToBoundary);
#undef VOREL_EXPECT_FIELD
    if (compareAudio)
    {
        EXPECT_TRUE (sameAudio (a.audio, b.audio)) << "audio";
        EXPECT_TRUE (sameAudio (a.rawAudio, b.rawAudio)) << "rawAudio";
    }
}

// A cell whose every field holds an unusual value, so that a swapped or dropped field shows.
inline CellRecord makeTestCell (std::uint32_t seed, int channels = 2, int frames = 300, int rawFrames = 900)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    // Starts at 1, so a field drawn from it is never zero and a lost value cannot pass for a
    // cleared one.
    std::uniform_int_distribution<int> small (1, 5000);

    CellRecord cell;
    // Bits 0 to 3 of the seed drive four independent choices. Seed 5 (binary 0101) sets this flag
    // and a zero start of 480, and leaves punchRecorded and preserveAutomaticTailToBoundary false.
    cell.virtualInstrumentSource = (seed & 1) != 0;
    cell.audio.setSize (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            cell.audio.setSample (c, i, unit (random) * 0.7f);
    // Another length and a smaller amplitude than the first buffer, so exchanging the two shows
    // up.
    cell.rawAudio.setSize (channels, rawFrames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < rawFrames; ++i)
            cell.rawAudio.setSample (c, i, unit (random) * 0.3f);

    for (size_t s = 0; s < kNumSlots; ++s)
    {
        cell.sourceFormat[s] = s == 0 ? -32 : (s == 1 ? 24 : 0);
        // Slot 4 becomes SLOT5 followed by a non-ASCII letter and the characters XML must escape,
        // so encoding and escaping are both exercised.
        cell.slotNames[s] = "SLOT" + juce::String ((int) s + 1) + (s == 4 ? juce::String::fromUTF8 (" \xc3\xa9 <&\">") : "");
        // With two channels, slots 0 and 1 start at channels 0 and 1 with one channel each; the
        // others get start -1 and count 0.
        cell.slotChannelStarts[s] = s < (size_t) channels ? (int) s : -1;
        cell.slotChannelCounts[s] = s < (size_t) channels ? 1 : 0;
        cell.slotPeaks[s] = std::abs (unit (random));
        cell.slotRms[s] = std::abs (unit (random)) / 3.0f;
        for (size_t p = 0; p < kOverviewPoints; ++p)
        {
            cell.slotWaveformMinimum[s][p] = -std::abs (unit (random));
            cell.slotWaveformMaximum[s][p] = std::abs (unit (random));
        }
        cell.slotAppliedEndSamples[s] = small (random);
        cell.slotDetectedEndSamples[s] = small (random);
        cell.slotAppliedFadeOutSamples[s] = small (random);
        cell.requestedManualEnd[s] = (s % 3) == 1;
        cell.requestedEndMs[s] = small (random);
        cell.requestedSlotFadeOutMs[s] = small (random);
        cell.requestedSlotFadeCurve[s] = (int) (s % 3);
    }
    // Set after the loop, which would overwrite them. Negative zero equals zero under ==, and
    // 1e-40f is subnormal, so only a bit-exact round trip keeps both.
    cell.slotWaveformMinimum[3][7] = -0.0f;
    cell.slotWaveformMaximum[9][511] = 1e-40f;
    cell.peak = 0.1f + std::abs (unit (random));
    cell.rms = std::abs (unit (random)) / 7.0f;
    cell.sampleRate = seed % 2 == 0 ? 48000.0 : 44100.0;
    cell.sourceOrder = (int) seed % 97;
    cell.punchRecorded = (seed & 2) != 0;
    cell.appliedOffsetSamples = -240;
    cell.appliedFadeOutSamples = 7200;
    cell.requestedOffsetMs = -7;
    cell.requestedFadeOutMs = 333;
    cell.requestedFadeCurve = 2;
    cell.requestedAutoEndThresholdDb = 9;
    cell.requestedAutoEndPadMs = 210;
    cell.liveSourceStartSearchSample = 120;
    cell.sourceZeroStartSample = 480;
    cell.autoTrimZeroStartSample = (seed & 4) != 0 ? 480 : -1;
    // channels must not be zero here, as it is the divisor. Seed 5 with two channels gives slot 1.
    cell.sourceLeadSlot = (int) (seed % (unsigned) channels);
    cell.layerNormalizationGain = 1.0f / 3.0f;
    cell.dynamicsGainDb = -2.7182817f;
    cell.preserveAutomaticTailToBoundary = (seed & 8) != 0;
    return cell;
}

} // namespace vorel::project::testing
