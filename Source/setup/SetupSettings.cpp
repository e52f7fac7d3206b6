/*
 * Loads and stores the overlay's choices as text values in the interface settings file. Reading
 * opens the file directly through its own PropertiesFile, while writing goes through the settings
 * functions. Key names and value formats must stay the same on both sides, or a stored setup falls
 * back to defaults.
 */
#include "setup/SetupSettings.h"

#include "settings/UiSettings.h"

namespace vorel::setup
{
namespace
{
// Writes at most 12 values, so 36 and 38 become "36,38" and a count of 0 or less gives an empty
// string. The array must hold at least as many values as are used.
juce::String joined (const int* values, int count)
{
    juce::StringArray parts;
    for (int i = 0; i < juce::jlimit (0, 12, count); ++i)
        parts.add (juce::String (values[i]));
    return parts.joinIntoString (",");
}

// The fallback covers a missing or blank value only; text that does not start with a number reads
// as 0. No range is applied.
int readInt (const juce::PropertiesFile& props, const char* key, int fallback)
{
    const auto text = props.getValue (key).trim();
    return text.isEmpty() ? fallback : text.getIntValue();
}
} // namespace

StoredSetup readStoredSetup()
{
    auto options = uiSettingsOptions();
    // This object is for reading only; the flag keeps it from writing the file back.
    options.doNotSave = true;
    const juce::PropertiesFile props (options);
    StoredSetup s;
    s.midiNotes = props.getValue ("virtualInstrumentMidiNotes");
    s.midiNote = readInt (props, "virtualInstrumentMidiNote", 36);
    s.channel = readInt (props, "virtualInstrumentMidiChannel", 1);
    s.velocityMin = readInt (props, "virtualInstrumentVelocityMin", 1);
    s.velocityMax = readInt (props, "virtualInstrumentVelocityMax", 127);
    s.velocityPoints = props.getValue ("virtualInstrumentVelocityPoints");
    s.velocityCustom = props.getBoolValue ("virtualInstrumentVelocityCustom", false);
    s.noteLengthMs = readInt (props, "virtualInstrumentNoteLengthMs", 100);
    s.triggerIntervalMs = readInt (props, "virtualInstrumentTriggerIntervalMs", 1800);
    // Holds a combo box id, because writeStoredSetup converts the mode with renderModeComboId
    // before storing it.
    s.renderMode = readInt (props, "virtualInstrumentRenderMode", 1);
    s.batchStart = readInt (props, "virtualInstrumentBatchRangeStart", 0);
    s.batchEnd = readInt (props, "virtualInstrumentBatchRangeEnd", 127);
    s.batchFolder = props.getValue ("virtualInstrumentBatchFolder");
    return s;
}

void writeStoredSetup (const SetupToStore& setup)
{
    const auto& s = setup.settings;
    // Passed as one batch, with numbers as decimal text and the custom flag as "1" or "0", which
    // getBoolValue reads back.
    settings::setUiValues ({
        { "virtualInstrumentMidiNote", juce::String (s.midiNote) },
        { "virtualInstrumentMidiNotes", joined (s.midiNotes, s.midiNoteCount) },
        { "virtualInstrumentMidiChannel", juce::String (s.midiChannel) },
        { "virtualInstrumentVelocityMin", juce::String (s.minimumVelocity) },
        { "virtualInstrumentVelocityMax", juce::String (s.maximumVelocity) },
        { "virtualInstrumentVelocityCustom", s.customVelocityMap ? juce::String ("1") : juce::String ("0") },
        { "virtualInstrumentVelocityPoints", joined (s.velocityPoints, s.velocityLayers) },
        { "virtualInstrumentNoteLengthMs", juce::String (s.noteLengthMs) },
        { "virtualInstrumentTriggerIntervalMs", juce::String (s.triggerIntervalMs) },
        { "virtualInstrumentRenderMode", juce::String (renderModeComboId (s.renderMode)) },
        { "virtualInstrumentBatchMode", juce::String (juce::jlimit (1, 2, setup.samplingMode)) },
        { "virtualInstrumentBatchRangeStart", juce::String (setup.batchStart) },
        { "virtualInstrumentBatchRangeEnd", juce::String (setup.batchEnd) },
    });
    // An empty folder or plugin means no new choice, so the stored one is left alone rather than
    // erased.
    if (setup.batchFolder.isNotEmpty())
        settings::setUiValue ("virtualInstrumentBatchFolder", setup.batchFolder);
    if (setup.selectedPlugin.isNotEmpty())
        settings::setUiValue (settings::keys::selectedPlugin, setup.selectedPlugin);
}

int readComputerKeyboardOctave()
{
    // Limited on reading as well as on writing, since the file may hold a value from elsewhere.
    return juce::jlimit (0, 9, settings::getUiInt (settings::keys::computerKeyboardOctave, 6));
}

void writeComputerKeyboardOctave (int octave)
{
    settings::setUiValue (settings::keys::computerKeyboardOctave, juce::String (juce::jlimit (0, 9, octave)));
}

juce::String readSelectedPlugin() { return settings::getUiValue (settings::keys::selectedPlugin); }
} // namespace vorel::setup
