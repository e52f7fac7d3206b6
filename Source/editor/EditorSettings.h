#pragma once

#include "export/ExportOptions.h"
#include "settings/UiSettings.h"

#include <juce_core/juce_core.h>

// The editor's accessors of the interface settings file ("Vorel UI.settings", always at its normal place):
// each call opens the file, does its one read or write and closes it. The export naming accessors
// (loadExportNamingTemplate, loadExportNamingLayout, saveExportNaming) live in settings/UiSettings.h.
namespace vorel
{
// "uiScalePreset": -1 when absent, else the stored value (0 when unparsable) clamped to 0..2.
int loadUiScalePreset();
void saveUiScalePreset (int index);
// 1.5 for 1, 2 for 2, 1 for anything else.
float uiScaleFactorForPreset (int index);

// "exportNamingProfiles" (or, when absent, the older "exportPackage") read as export options; the
// stored naming template then replaces the options' raw-file template.
exporting::Options loadExportOptions();
void saveExportOptions (const exporting::Options& options);

// The remembered import folder while it exists, else the Music folder.
juce::File loadLastImportFolder();
// Stores the folder (or the folder of a file) when it exists.
void saveLastImportFolder (const juce::File& fileOrFolder);

// Texts and numbers of the selected-cell panel.
// "48 kHz  |  24 bit", "44.1 kHz  |  32-bit float"; empty for a rate of 0 or below.
juce::String formatSampleFormatLabel (double sampleRate, int bitDepth);
// A round ruler step (1, 2 or 5 times a power of ten) for 2 to 7 divisions of the width.
double chooseRulerStep (double span, double widthPixels);
// The value with as many decimals as the step needs (0 to 3), then "ms".
juce::String formatMillisecondsLabel (double value, double step);
} // namespace vorel
