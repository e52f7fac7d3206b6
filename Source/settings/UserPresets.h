#pragma once

#include "settings/AudioSetupXml.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace vorel
{
class Session;
}

// User presets: named copies of the processor's "VOREL_STATE" with the audio routing in force
// when they were saved, kept in "UserPresets.xml".
namespace vorel::settings
{
struct UserPreset
{
    juce::String name;
    std::unique_ptr<juce::XmlElement> state;      // "VOREL_STATE"
    std::unique_ptr<juce::XmlElement> audioSetup; // "AUDIO_SETUP", may be absent

    UserPreset() = default;
    UserPreset (juce::String name, std::unique_ptr<juce::XmlElement> state, std::unique_ptr<juce::XmlElement> audioSetup);
    UserPreset (const UserPreset& other);
    UserPreset& operator= (const UserPreset& other);
    UserPreset (UserPreset&&) noexcept = default;
    UserPreset& operator= (UserPreset&&) noexcept = default;
};

// "UserPresets.xml" in ~/.config/Talver/Vorel (the folder need not exist).
juce::File getUserPresetsFile();

// A name a preset may have: not empty, not "DEFAULT" in any letter case (already trimmed).
bool isUsablePresetName (const juce::String& trimmedName);

struct UserPresetsReadResult
{
    std::vector<UserPreset> presets;
    // What was wrong with the file or with dropped entries; empty when all was well.
    juce::StringArray problems;
    // True when the file held something that was not loaded.
    bool damaged = false;
};

// Reads the file; never changes it. With a reference state (the processor's own), an entry whose
// state holds text where the reference holds a number, or a whole number beyond the int range,
// is dropped and reported like one with a non-finite number.
UserPresetsReadResult readUserPresets (const juce::File& file, const juce::XmlElement* referenceState = nullptr);

// The "VOREL_USER_PRESETS" element of the list (entries without a name or a state are left out).
std::unique_ptr<juce::XmlElement> createUserPresetsXml (const std::vector<UserPreset>& presets);
// Writes the whole list through a temporary file that replaces the old one.
juce::Result writeUserPresets (const juce::File& file, const std::vector<UserPreset>& presets);

// The processor's settings as a preset holds them.
std::unique_ptr<juce::XmlElement> createPresetState (const vorel::Session& processor);

// Applies a preset's settings to the processor through its settings-only state reader; false
// when the session refuses them (while it records).
bool applyPresetState (vorel::Session& session, const juce::XmlElement& state);

// The snapshot text: "VOREL_PRESET_SNAPSHOT" holding the state and the audio setup, on one line.
juce::String presetSnapshotText (const juce::XmlElement& state, const juce::XmlElement& audioSetup);

// The editor's preset store.
class UserPresetStore
{
public:
    static constexpr const char* defaultPresetName = "DEFAULT";

    explicit UserPresetStore (juce::File file = getUserPresetsFile());

    // Empties the list and reads the file, checking the entries' values against the processor's
    // own state when one is given. Returns the problems found (empty when all was well).
    juce::StringArray loadUserPresets (const vorel::Session* processor = nullptr);
    // Writes the whole list. When the last load found a damaged file, that file is first kept
    // beside it as "UserPresets.damaged.xml".
    bool saveUserPresets();

    // Index of the first preset whose name equals the name ignoring case, -1 when none.
    int findPreset (const juce::String& name) const;
    // Replaces the first preset of that name (ignoring case; it takes the new letter case) or
    // appends one. False, changing nothing, for an unusable name or without a state.
    bool storePreset (const juce::String& enteredName, std::unique_ptr<juce::XmlElement> state,
                      std::unique_ptr<juce::XmlElement> audioSetup);

    // Snapshot of the processor's settings and the audio routing; taken after every preset
    // action and compared periodically.
    juce::String createPresetSnapshot (const vorel::Session& processor, const PendingAudioRoutes& pending) const;
    void takeSnapshot (const vorel::Session& processor, const PendingAudioRoutes& pending);
    // Compares a fresh snapshot with the stored one and sets presetModified.
    bool checkModified (const vorel::Session& processor, const PendingAudioRoutes& pending);

    const juce::File& getFile() const noexcept { return file; }

    std::vector<UserPreset> userPresets;
    juce::String currentPresetName { defaultPresetName };
    juce::String presetSnapshot;
    bool presetModified = false;

private:
    juce::File file;
    bool loadedDamagedFile = false;
};
} // namespace vorel::settings
