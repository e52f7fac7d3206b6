#pragma once

#include "export/SampleExport.h"
#include "export/dki/DkiFormat.h"

namespace vorel::exporting
{
// Writes a finished description and its audio to the target (the step that needs the wrapping key).
using PackageWriter = std::function<void (const juce::File& target,
                                          const talver::dki::InstrumentDescription& description,
                                          const talver::dki::AudioSource& source,
                                          const talver::dki::Limits& limits,
                                          const CancelCheck& isCancelled)>;

// Loads the wrapping key of key ID 1, writes the package with it and wipes the key again.
void writeInstrumentPackage (const juce::File& target,
                             const talver::dki::InstrumentDescription& description,
                             const talver::dki::AudioSource& source,
                             const talver::dki::Limits& limits,
                             const CancelCheck& isCancelled);

// The package branch of exportSamples (formats 2 DKI and 3 DKM), after the snapshot and the job folder.
// Reports the file written; every failure becomes the failure's message.
Reported writePackageFile (const ExportSnapshot& snapshot,
                           const juce::File& jobFolder,
                           const juce::String& name,
                           const SampleExportSettings& settings,
                           ExportSummary* summary,
                           const CancelCheck& isCancelled,
                           const PackageWriter& writer = writeInstrumentPackage);

// A float sample as signed 24-bit PCM: clipped, scaled by 2^31 - 1, rounded half to even, shifted down by 8.
std::int32_t floatToPcm24 (float sample) noexcept;
} // namespace vorel::exporting
