/*
 * Settles which device type, input and output to use, writes them into the setup XML and opens the
 * result. openAudioDevice runs chooseAudioDeviceSetup first, and that runs
 * checkInterfaceSampleRate when the interface rate is followed. An error text from either ends the
 * chain before the manager is asked to open anything. The XML element is edited in place, so the
 * caller sees the resolved names even when the rate check fails.
 */
#include "app/AudioDevicePolicy.h"

#include "platform/InterfaceRate.h"

#include <charconv>
#include <cmath>

namespace vorel
{
namespace
{
bool validRate (double r) { return std::isfinite (r) && r > 0.0; }

// Types whose rate check never fails. ALSA stands in for the Windows types on this platform.
bool isNeverFailingType (const juce::String& name)
{
    return name.startsWith ("Windows Audio") || name == "ASIO" || name == "DirectSound" || platform::isAlsaDeviceType (name);
}

// ASIO and DirectSound are left out, so for them the rate can come only from the running device,
// or else stays 0.
bool usesRateQuery (const juce::String& name)
{
    return name.startsWith ("Windows Audio") || platform::isAlsaDeviceType (name);
}
} // namespace

double queryInterfaceSampleRate (const juce::String& deviceName, bool isInput)
{
    return platform::queryInterfaceSampleRate (deviceName, isInput);
}

juce::String formatRate (double rate)
{
    char buffer[64];
    // to_chars writes no terminator, so the length comes from the end pointer: 44100.5 gives 7
    // characters.
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), rate);
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

// Sets setup.sampleRate only on success. A rate of 0 there lets JUCE pick the device's rate
// itself.
juce::String checkInterfaceSampleRate (juce::AudioIODeviceType* type, juce::AudioDeviceManager::AudioDeviceSetup& setup,
                                       const InterfaceRateQuery& query, juce::AudioIODevice* current)
{
    if (setup.inputDeviceName.isEmpty() && setup.outputDeviceName.isEmpty())
        return {};
    if (type == nullptr)
        return "Audio device type is unavailable.";

    // When both directions are named, the input's rate decides; the output is probed only if there
    // is no input.
    const bool isInput = setup.inputDeviceName.isNotEmpty();
    const auto probed = isInput ? setup.inputDeviceName : setup.outputDeviceName;
    const auto typeName = type->getTypeName();

    if (isNeverFailingType (typeName))
    {
        double rate = 0.0;
        if (usesRateQuery (typeName) && query)
            rate = query (probed, isInput);
        // Without a usable answer, the running device's rate is taken, provided its type matches
        // and its list index equals that of the probed name.
        if (! validRate (rate) && current != nullptr && current->getTypeName() == typeName
            && type->getIndexOfDevice (current, isInput) == type->getDeviceNames (isInput).indexOf (probed))
            rate = current->getCurrentSampleRate();
        setup.sampleRate = validRate (rate) ? rate : 0.0;
        return {};
    }

    std::unique_ptr<juce::AudioIODevice> probe;
    // createDevice takes the output name first. A type without separate lists gets the same name
    // twice.
    if (isInput)
        probe.reset (type->hasSeparateInputsAndOutputs() ? type->createDevice ({}, probed) : type->createDevice (probed, probed));
    else
        probe.reset (type->createDevice (probed, {}));
    if (probe == nullptr)
        return "Cannot read the interface sample rate. Check that the audio interface is available.";

    const double rate = probe->getCurrentSampleRate();
    // Released first, so that the probe and the combined device below do not exist at the same
    // time.
    probe.reset();
    if (! validRate (rate))
        return "The interface did not report a valid sample rate. Check the selected audio device.";

    std::unique_ptr<juce::AudioIODevice> both (type->createDevice (setup.outputDeviceName, setup.inputDeviceName));
    if (both == nullptr || ! both->getAvailableSampleRates().contains (rate))
        return "The selected input and output cannot run at the interface rate (" + formatRate (rate)
               + " Hz). Choose a compatible output device.";

    setup.sampleRate = rate;
    return {};
}

juce::String chooseAudioDeviceSetup (juce::AudioDeviceManager& manager, juce::XmlElement& element, bool saved,
                                     bool follow, const InterfaceRateQuery& query)
{
    const auto& types = manager.getAvailableDeviceTypes();

    juce::AudioIODeviceType* type = nullptr;
    const auto wanted = element.getStringAttribute ("deviceType");
    for (auto* t : types)
        if (t->getTypeName() == wanted)
            type = t;
    // Only a first start prefers these types. A saved type that is gone falls through to the
    // manager's current type, then to the first one.
    if (type == nullptr && ! saved)
        for (auto* t : types)
            if (t->getTypeName() == "ALSA" || t->getTypeName() == "Windows Audio")
                type = t;
    if (type == nullptr)
        for (auto* t : types)
            if (t->getTypeName() == manager.getCurrentAudioDeviceType())
            {
                type = t;
                break;
            }
    if (type == nullptr && ! types.isEmpty())
        type = types.getFirst();
    if (type == nullptr)
        return "No audio device type is available.";

    // JUCE needs a scan before it can list names or defaults, and resolve below asks for both.
    type->scanForDevices();
    element.setAttribute ("deviceType", type->getTypeName());

    juce::String input, output;
    const auto legacy = element.getStringAttribute ("audioDeviceName");
    if (legacy.isNotEmpty())
        input = output = legacy;
    else
    {
        input = element.getStringAttribute ("audioInputDeviceName");
        output = element.getStringAttribute ("audioOutputDeviceName");
    }

    auto resolve = [&] (juce::String& name, bool isInput)
    {
        const auto names = type->getDeviceNames (isInput);
        // A saved empty name stays empty. Otherwise an unlisted name becomes the type's default,
        // or empty when the default index is out of range.
        if (saved && name.isEmpty())
            return;
        if (! names.contains (name))
        {
            const int index = type->getDefaultDeviceIndex (isInput);
            name = juce::isPositiveAndBelow (index, names.size()) ? names[index] : juce::String();
        }
    };
    resolve (input, true);
    resolve (output, false);

    if (! type->hasSeparateInputsAndOutputs())
    {
        // One device serves both directions and the output name wins: input A with output B
        // becomes B twice, while input A with no output stays input only.
        const auto common = output.isNotEmpty() ? output : input;
        if (input.isNotEmpty())
            input = common;
        if (output.isNotEmpty())
            output = common;
    }

    element.removeAttribute ("audioDeviceName");
    element.setAttribute ("audioInputDeviceName", input);
    element.setAttribute ("audioOutputDeviceName", output);

    if (follow)
    {
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.inputDeviceName = input;
        setup.outputDeviceName = output;
        setup.sampleRate = 0.0;
        const auto error = checkInterfaceSampleRate (type, setup, query, nullptr);
        if (error.isNotEmpty())
            return error;
        // Replaces the rate stored in the element; without following, that rate stays as it was.
        element.setAttribute ("audioDeviceRate", setup.sampleRate);
    }
    return {};
}

juce::String openAudioDevice (juce::AudioDeviceManager& manager, juce::XmlElement& element, bool saved, bool follow,
                              const InterfaceRateQuery& query)
{
    const auto error = chooseAudioDeviceSetup (manager, element, saved, follow, query);
    if (error.isNotEmpty())
        return error;

    if (element.getStringAttribute ("audioInputDeviceName").isEmpty()
        && element.getStringAttribute ("audioOutputDeviceName").isEmpty() && ! saved)
        return "No audio devices are available for " + element.getStringAttribute ("deviceType")
               + ". Connect an audio device and check its ALSA or JACK configuration.";

    juce::AudioDeviceManager::AudioDeviceSetup none;
    none.inputDeviceName = {};
    none.outputDeviceName = {};
    // Drops the current device before the new one opens; false keeps this empty setup from being
    // recorded as the user's choice.
    manager.setAudioDeviceSetup (none, false);

    // The false after the element forbids falling back to a default device, so a failure comes
    // back as text.
    return manager.initialise (kDeviceInputChannels, kDeviceOutputChannels, &element, false, {}, nullptr);
}
} // namespace vorel
