#pragma once

#include <juce_core/juce_core.h>

namespace vorel
{
// The attack onset proposed for a hit in a raw take, or -1 with the reason.
struct OnsetProposal
{
    int sampleIndex = -1;
    juce::String status;
};

// Proposes the first sample of the attack near `position` in the raw take.
// Pure: no state, no locks; never throws.
OnsetProposal proposeOnset (const float* const* channels,
                            int channelCount,
                            int numSamples,
                            double sampleRate,
                            int position) noexcept;
} // namespace vorel
