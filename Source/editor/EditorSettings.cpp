/*
 * Loads and stores the editor's preferences through the settings helpers, and computes the texts
 * and ruler steps shown for a cell. The functions share no state of their own: the preferences
 * live in the settings file, and the formatting functions depend only on their arguments.
 */
#include "editor/EditorSettings.h"

#include <cmath>

namespace vorel
{
int loadUiScalePreset()
{
    using namespace settings;
    if (! hasUiValue (keys::uiScalePreset))
        return -1;
    return juce::jlimit (0, 2, getUiValue (keys::uiScalePreset).getIntValue());
}

void saveUiScalePreset (int index)
{
    settings::setUiValue (settings::keys::uiScalePreset, juce::String (juce::jlimit (0, 2, index)));
}

float uiScaleFactorForPreset (int index)
{
    return index == 1 ? 1.5f : (index == 2 ? 2.0f : 1.0f);
}

exporting::Options loadExportOptions()
{
    using namespace settings;
    // "exportPackage" is the export dialog's older key, which follows the test directory.
    const auto text = hasUiValue (keys::exportNamingProfiles) ? getUiValue (keys::exportNamingProfiles)
                                                              : getUiValue (keys::exportPackage, {}, UiFile::testDirectory);
    // Text that does not parse, or has another root tag, passes null to fromXml.
    const auto xml = juce::parseXML (text);
    auto options = exporting::Options::fromXml (xml != nullptr && xml->hasTagName ("EXPORT_PACKAGE") ? xml.get() : nullptr);
    // Must follow fromXml, which builds the whole object and would discard the template.
    options.rawTemplate = loadExportNamingTemplate();
    return options;
}

void saveExportOptions (const exporting::Options& options)
{
    // Once this key exists, loadExportOptions no longer looks at the older one.
    settings::setUiValue (settings::keys::exportNamingProfiles, options.toXml()->toString());
}

juce::File loadLastImportFolder()
{
    return settings::getFolder (settings::keys::lastImportFolder);
}

void saveLastImportFolder (const juce::File& fileOrFolder)
{
    // A file that no longer exists still names its folder.
    const auto folder = fileOrFolder.isDirectory() ? fileOrFolder : fileOrFolder.getParentDirectory();
    // For a folder that is gone, the one stored before stays.
    if (folder.isDirectory())
        settings::storeFolder (settings::keys::lastImportFolder, folder);
}

juce::String formatSampleFormatLabel (double sampleRate, int bitDepth)
{
    // Written as a negation so that NaN also gives an empty text.
    if (! (sampleRate > 0.0))
        return {};
    // 44100 gives "44.100" and ends as "44.1"; 48000 gives "48.000", then "48.", then "48". The
    // decimal point stops the loop before zeros of the whole part.
    auto khz = juce::String (sampleRate / 1000.0, 3);
    while (khz.endsWithChar ('0'))
        khz = khz.dropLastCharacters (1);
    if (khz.endsWithChar ('.'))
        khz = khz.dropLastCharacters (1);
    juce::String depth;
    // The sign carries the sample type: 24 is integer, -32 is "32-bit float", and 0 shows a dash
    // for an unknown depth.
    if (bitDepth > 0)
        depth = juce::String (bitDepth) + " bit";
    else if (bitDepth < 0)
        depth = juce::String (-bitDepth) + "-bit float";
    else
        depth = juce::String ("bit depth ") + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94"));
    return khz + " kHz  |  " + depth;
}

double chooseRulerStep (double span, double widthPixels)
{
    // About one division per 42 pixels: 300 pixels give 7, and 60 pixels are raised to 2.
    const int divisions = juce::jlimit (2, 7, (int) std::floor (widthPixels / 42.0));
    // The lower bound keeps log10 away from zero when the span is empty.
    const double raw = juce::jmax (span / divisions, 0.000001);
    // A span of 1000 over 7 divisions gives about 142.9, so p is 100, f about 1.43 and the step
    // 200. Rounding up keeps the marks from getting denser than planned.
    const double p = std::pow (10.0, std::floor (std::log10 (raw)));
    const double f = raw / p;
    if (f <= 1.0)
        return p;
    if (f <= 2.0)
        return 2.0 * p;
    if (f <= 5.0)
        return 5.0 * p;
    return 10.0 * p;
}

juce::String formatMillisecondsLabel (double value, double step)
{
    // A step of 0.5 needs 1 decimal and 0.02 needs 2; finer than 0.001 stays at 3.
    const int decimals = step >= 1.0 ? 0 : juce::jlimit (1, 3, (int) std::ceil (-std::log10 (step)));
    // A tiny negative remainder from adding steps would otherwise print as a zero with a minus
    // sign.
    if (std::abs (value) < step * 0.000001)
        value = 0.0;
    return (decimals == 0 ? juce::String (juce::roundToInt (value)) : juce::String (value, decimals)) + "ms";
}
} // namespace vorel
