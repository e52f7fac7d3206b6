#pragma once

// The "SAMPLE" element: one matrix cell's metadata and waveform overview.

#include "matrix/CellRecord.h"

#include <juce_core/juce_core.h>

namespace vorel::project
{

// Reads or writes every "SAMPLE" attribute except "audio" and "raw", and the
// "WAVEFORMS" child. virtualInstrumentWhenMissing is what a missing
// "virtualInstrumentSource" reads as (older files).
void archiveSampleMetadata (juce::XmlElement& element, CellRecord& cell, bool reading,
                            bool virtualInstrumentWhenMissing = false);

inline constexpr const char* waveformEncoding = "float32le-v1";
inline constexpr size_t waveformBlockBytes = 2 * kNumSlots * kOverviewPoints * sizeof (float);
inline constexpr int maxWaveformTextLength = 81920;

} // namespace vorel::project
