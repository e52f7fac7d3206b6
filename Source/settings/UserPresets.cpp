/*
 * Reads, checks and writes the list of user presets, and keeps the in-memory list together with
 * the test for unsaved changes. Reading parses the XML, drops each entry that fails a check with a
 * flag and usually a message, and deep-copies the rest out of the parsed tree. The store holds
 * that result; storing a preset changes only memory, so a save must follow to put it on disk. The
 * damage flag set by a load decides whether the next save first keeps a copy of the old file.
 * Change detection compares one-line XML texts of the settings and audio routing, so a baseline
 * must be taken before the comparison means anything.
 */
#include "settings/UserPresets.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "session/Session.h"

#include <charconv>
#include <cmath>

namespace vorel::settings
{
namespace
{
// Presets are small; a file beyond this is not one.
constexpr juce::int64 maxPresetsFileBytes = 64 * 1024 * 1024;

// Deep copy that keeps null as null, which lets an absent audio setup pass through copying
// unchanged.
std::unique_ptr<juce::XmlElement> copyOf (const juce::XmlElement* e)
{
    return e != nullptr ? std::make_unique<juce::XmlElement> (*e) : nullptr;
}

// Looks at direct children only and ignores letter case. The result points into the parent's tree
// and is valid only while that tree lives.
const juce::XmlElement* firstChildNamed (const juce::XmlElement& parent, const juce::String& name)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (name))
            return child;
    return nullptr;
}

// Keeps "not a number" apart from "a number too extreme for a double", because the two callers
// judge these differently. When outOfRange is set, value was not filled from the text and must not
// be used.
struct ParsedNumber
{
    bool complete = false; // the whole text is one number
    bool outOfRange = false;
    double value = 0.0;
};

ParsedNumber parseNumber (const std::string& s)
{
    ParsedNumber p;
    if (s.empty())
        return p;
    const char* first = s.data();
    const char* last = first + s.size();
    // std::from_chars accepts a leading minus but not a plus, so "+5" is read from the "5" on.
    if (*first == '+')
        ++first;
    const auto [end, ec] = std::from_chars (first, last, p.value);
    // Both tests are needed. "12abc" stops at the "a", so end differs from last; a lone "+" leaves
    // an empty range where end equals last, and only the error code shows that nothing was read.
    p.complete = end == last && (ec == std::errc() || ec == std::errc::result_out_of_range);
    p.outOfRange = ec == std::errc::result_out_of_range;
    return p;
}

// A number written as text that is not finite: "nan", "inf", "-Infinity", "1e999".
bool isNonFiniteNumber (const juce::String& text)
{
    const auto p = parseNumber (text.trim().toStdString());
    return p.complete && (p.outOfRange || ! std::isfinite (p.value));
}

// The first attribute in the element's tree that holds a non-finite number, empty when none.
juce::String findNonFiniteAttribute (const juce::XmlElement& e)
{
    // Checks the element's own attributes before descending, so the result is the first hit in
    // document order, given as "TAG.attribute" for the message.
    for (int i = 0; i < e.getNumAttributes(); ++i)
        if (isNonFiniteNumber (e.getAttributeValue (i)))
            return e.getTagName() + "." + e.getAttributeName (i);
    for (auto* child : e.getChildIterator())
    {
        const auto found = findNonFiniteAttribute (*child);
        if (found.isNotEmpty())
            return found;
    }
    return {};
}

// A number written as text that reads fully and is finite.
bool isFiniteNumber (const juce::String& text, bool* integral = nullptr)
{
    // The integral flag only says that the text has no point or exponent: "5" sets it, "5.0" and
    // "1e3" do not. It is also set for text such as "abc", so it counts only when the function
    // returns true.
    const auto s = text.trim().toStdString();
    if (integral != nullptr)
        *integral = s.find_first_of (".eE") == std::string::npos;
    const auto p = parseNumber (s);
    return p.complete && ! p.outOfRange && std::isfinite (p.value);
}

// Attributes with "name" anywhere in their own name are exempt from the type check: a reference
// that happens to hold "12" there must not force a preset's text to be numeric.
bool isFreeText (const juce::String& attributeName)
{
    return attributeName.containsIgnoreCase ("name");
}

// Pairs the n-th child of a tag, counted from 0, with the n-th such child of the reference. If the
// reference has fewer, its first one serves as the pattern: with two in the reference, occurrence
// 4 is checked against the first. Null means the tag is unknown there.
const juce::XmlElement* matchingReferenceChild (const juce::XmlElement& reference, const juce::String& tag, int occurrence)
{
    const juce::XmlElement* first = nullptr;
    int seen = 0;
    for (auto* child : reference.getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase (tag))
            continue;
        if (seen++ == occurrence)
            return child;
        if (first == nullptr)
            first = child;
    }
    return first;
}

// Where the preset holds text in place of a number that the program writes, or a whole number
// beyond the int range; empty when nothing is wrong.
juce::String findTypeMismatch (const juce::XmlElement& preset, const juce::XmlElement& reference)
{
    // Driven by the reference's attributes: one is checked only if the reference holds a finite
    // number there and the preset has it too. Attributes missing from the preset, or known only to
    // the preset, pass.
    for (int i = 0; i < reference.getNumAttributes(); ++i)
    {
        const auto name = reference.getAttributeName (i);
        bool integral = false;
        if (isFreeText (name) || ! isFiniteNumber (reference.getAttributeValue (i), &integral) || ! preset.hasAttribute (name))
            continue;
        const auto value = preset.getStringAttribute (name);
        if (! isFiniteNumber (value))
            return preset.getTagName() + "." + name + " is not a number";
        // The range applies only where the reference is written as a whole number. Against a
        // reference of "48000", "3000000000" is rejected; against "0.5" it would pass.
        if (integral)
        {
            const auto number = value.trim().getDoubleValue();
            if (number < -2147483648.0 || number > 2147483647.0)
                return preset.getTagName() + "." + name + " is out of range";
        }
    }
    // Counts the children seen so far per tag, with the count stored as text. An absent key gives
    // an empty string, which reads as 0, so the third child of a tag gets occurrence 2.
    juce::StringPairArray occurrences;
    for (auto* child : preset.getChildIterator())
    {
        const auto tag = child->getTagName().toUpperCase();
        const int occurrence = occurrences[tag].getIntValue();
        occurrences.set (tag, juce::String (occurrence + 1));
        // A child whose tag the reference lacks is skipped with its whole subtree, as there is
        // nothing to compare it with.
        if (const auto* ref = matchingReferenceChild (reference, child->getTagName(), occurrence))
        {
            const auto found = findTypeMismatch (*child, *ref);
            if (found.isNotEmpty())
                return found;
        }
    }
    return {};
}

juce::String describe (int position, const juce::String& name)
{
    return name.isNotEmpty() ? "Preset \"" + name + "\"" : "Preset entry " + juce::String (position);
}
} // namespace

UserPreset::UserPreset (juce::String n, std::unique_ptr<juce::XmlElement> s, std::unique_ptr<juce::XmlElement> a)
    : name (std::move (n)), state (std::move (s)), audioSetup (std::move (a))
{
}

// The XML trees are held by unique_ptr, so copying must be written out; each copy owns its own
// trees and can change without touching the other.
UserPreset::UserPreset (const UserPreset& other)
    : name (other.name), state (copyOf (other.state.get())), audioSetup (copyOf (other.audioSetup.get()))
{
}

UserPreset& UserPreset::operator= (const UserPreset& other)
{
    if (this != &other)
    {
        name = other.name;
        state = copyOf (other.state.get());
        audioSetup = copyOf (other.audioSetup.get());
    }
    return *this;
}

juce::File getUserPresetsFile()
{
    return platform::presetsFolder().getChildFile ("UserPresets.xml");
}

// The caller must trim first: a DEFAULT with spaces around it would not match the reserved name
// here. Reading and storing both go through this test.
bool isUsablePresetName (const juce::String& trimmedName)
{
    return trimmedName.isNotEmpty() && ! trimmedName.equalsIgnoreCase (UserPresetStore::defaultPresetName);
}

// A missing file is a normal first start and gives an empty result without problems or damage.
// Faults of the whole file end the read at once, while a faulty entry costs only itself.
UserPresetsReadResult readUserPresets (const juce::File& file, const juce::XmlElement* referenceState)
{
    UserPresetsReadResult result;
    if (! file.existsAsFile())
        return result;

    const auto fileName = file.getFileName();
    // Used only before any entry is read, so the returned copy of the result holds no presets.
    const auto notLoaded = [&] (const juce::String& why)
    {
        result.problems.add (fileName + " " + why + " No presets were loaded; the file was left unchanged.");
        result.damaged = true;
        return result;
    };
    // Checked before parsing so that an oversized file is never read into memory; a file of
    // exactly 64 MiB still passes.
    if (file.getSize() > maxPresetsFileBytes)
        return notLoaded ("is too large to be a presets file.");
    if (file.getSize() == 0)
        return notLoaded ("is empty.");

    juce::XmlDocument document (file);
    auto root = document.getDocumentElement();
    if (root == nullptr)
    {
        const auto error = document.getLastParseError();
        return notLoaded ("could not be read" + (error.isNotEmpty() ? ": " + error + "." : juce::String (".")));
    }
    if (! root->getTagName().equalsIgnoreCase ("VOREL_USER_PRESETS"))
        return notLoaded ("does not hold presets.");

    int position = 0;
    for (auto* entry : root->getChildIterator())
    {
        if (! entry->getTagName().equalsIgnoreCase ("PRESET"))
            continue;
        // Counts PRESET elements from 1, dropped ones included, so the number in a message matches
        // the entry's place among the presets in the file.
        ++position;
        const auto name = entry->getStringAttribute ("name").trim();
        if (! isUsablePresetName (name))
        {
            // Never written by the program: dropped without a message, but the file is kept
            // aside at the next save.
            result.damaged = true;
            continue;
        }

        const auto* state = firstChildNamed (*entry, "VOREL_STATE");
        if (state == nullptr)
        {
            result.problems.add (describe (position, name) + " has no settings and was skipped.");
            result.damaged = true;
            continue;
        }
        // Runs even without a reference state, and before the comparison with one, so this message
        // wins when both checks would fail.
        const auto nonFinite = findNonFiniteAttribute (*state);
        if (nonFinite.isNotEmpty())
        {
            result.problems.add (describe (position, name) + " was skipped: \"" + nonFinite + "\" is not a finite number.");
            result.damaged = true;
            continue;
        }
        if (referenceState != nullptr)
        {
            const auto mismatch = findTypeMismatch (*state, *referenceState);
            if (mismatch.isNotEmpty())
            {
                result.problems.add (describe (position, name) + " was skipped: " + mismatch + ".");
                result.damaged = true;
                continue;
            }
        }
        const auto* audioSetup = firstChildNamed (*entry, "AUDIO_SETUP");
        if (audioSetup != nullptr)
        {
            // The parsed request is used only for its problems; the preset keeps the XML itself.
            // One bad routing value drops the whole entry, settings included.
            const auto request = readAudioSetupXml (*audioSetup);
            if (! request.problems.isEmpty())
            {
                result.problems.add (describe (position, name) + " was skipped: " + request.problems.joinIntoString (" "));
                result.damaged = true;
                continue;
            }
        }
        // The copies are needed because state and audioSetup point into root, which is destroyed
        // when the function returns.
        result.presets.emplace_back (name, copyOf (state), copyOf (audioSetup));
    }
    return result;
}

std::unique_ptr<juce::XmlElement> createUserPresetsXml (const std::vector<UserPreset>& presets)
{
    auto root = std::make_unique<juce::XmlElement> ("VOREL_USER_PRESETS");
    for (const auto& preset : presets)
    {
        if (preset.name.trim().isEmpty() || preset.state == nullptr)
            continue;
        auto* entry = root->createNewChildElement ("PRESET");
        entry->setAttribute ("name", preset.name);
        // addChildElement takes ownership of the raw pointer, so each tree is copied and the
        // caller's presets stay intact.
        entry->addChildElement (new juce::XmlElement (*preset.state));
        if (preset.audioSetup != nullptr)
            entry->addChildElement (new juce::XmlElement (*preset.audioSetup));
    }
    return root;
}

juce::Result writeUserPresets (const juce::File& file, const std::vector<UserPreset>& presets)
{
    // XML declaration, 60-column wrapping and CR LF line ends: JUCE's standard text form.
    const auto text = createUserPresetsXml (presets)->toString();
    return platform::replaceFileWithText (file, text);
}

std::unique_ptr<juce::XmlElement> createPresetState (const vorel::Session& processor)
{
    auto state = processor.createStateElement();
    // Falls back to an empty element so that the result is never null; the snapshot and load code
    // dereference or pass it on without a test.
    return state != nullptr ? std::move (state) : std::make_unique<juce::XmlElement> ("VOREL_STATE");
}

bool applyPresetState (vorel::Session& session, const juce::XmlElement& state)
{
    return session.applySettingsFromState (state);
}

// The text exists to be compared as a plain string, so the same content must be built in the same
// order each time. Both arguments are copied because the temporary parent deletes its children.
juce::String presetSnapshotText (const juce::XmlElement& state, const juce::XmlElement& audioSetup)
{
    juce::XmlElement snapshot ("VOREL_PRESET_SNAPSHOT");
    snapshot.addChildElement (new juce::XmlElement (state));
    snapshot.addChildElement (new juce::XmlElement (audioSetup));
    return snapshot.toString (juce::XmlElement::TextFormat().singleLine());
}

UserPresetStore::UserPresetStore (juce::File f) : file (std::move (f)) {}

juce::StringArray UserPresetStore::loadUserPresets (const vorel::Session* processor)
{
    userPresets.clear();
    // Without a processor the reference is null and the comparison of types and ranges is skipped;
    // the finite-number and routing checks still run.
    const auto reference = processor != nullptr ? createPresetState (*processor) : nullptr;
    auto result = readUserPresets (file, reference.get());
    userPresets = std::move (result.presets);
    loadedDamagedFile = result.damaged;
    return result.problems;
}

bool UserPresetStore::saveUserPresets()
{
    // Must come before the write below, which replaces the damaged file. The raw bytes are copied,
    // so even a file that is not valid XML is kept exactly. Clearing the flag after a successful
    // copy stops later saves from replacing that copy with the rewritten list.
    if (loadedDamagedFile && file.existsAsFile())
    {
        juce::MemoryBlock old;
        if (file.loadFileAsData (old))
            if (platform::replaceFileWithData (file.getSiblingFile ("UserPresets.damaged.xml"), old.getData(), old.getSize()))
                loadedDamagedFile = false;
    }
    return writeUserPresets (file, userPresets);
}

int UserPresetStore::findPreset (const juce::String& name) const
{
    for (size_t i = 0; i < userPresets.size(); ++i)
        if (userPresets[i].name.equalsIgnoreCase (name))
            return (int) i;
    return -1;
}

// Works on memory only; saveUserPresets puts the list on disk. A replaced preset keeps its index,
// and passing no audio setup removes the one it had. The trees are taken by value, so the caller
// gives them up even when the result is false.
bool UserPresetStore::storePreset (const juce::String& enteredName, std::unique_ptr<juce::XmlElement> state,
                                   std::unique_ptr<juce::XmlElement> audioSetup)
{
    const auto name = enteredName.trim();
    if (! isUsablePresetName (name) || state == nullptr)
        return false;
    const int index = findPreset (name);
    if (index >= 0)
    {
        auto& preset = userPresets[(size_t) index];
        preset.name = name;
        preset.state = std::move (state);
        preset.audioSetup = std::move (audioSetup);
    }
    else
    {
        userPresets.emplace_back (name, std::move (state), std::move (audioSetup));
    }
    currentPresetName = name;
    return true;
}

juce::String UserPresetStore::createPresetSnapshot (const vorel::Session& processor, const PendingAudioRoutes& pending) const
{
    const auto state = createPresetState (processor);
    const auto audioSetup = createAudioSetupXml (processor, pending);
    return presetSnapshotText (*state, *audioSetup);
}

// Sets the baseline for checkModified. Until it has run, the stored text is empty and any
// comparison reports a change.
void UserPresetStore::takeSnapshot (const vorel::Session& processor, const PendingAudioRoutes& pending)
{
    presetSnapshot = createPresetSnapshot (processor, pending);
    presetModified = false;
}

bool UserPresetStore::checkModified (const vorel::Session& processor, const PendingAudioRoutes& pending)
{
    // Recomputed in full each time, so setting a value back to what it was at the baseline clears
    // the flag again.
    presetModified = createPresetSnapshot (processor, pending) != presetSnapshot;
    return presetModified;
}
} // namespace vorel::settings
