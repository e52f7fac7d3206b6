/*
 * Finds the rate of an open ALSA stream by walking the text files under a root folder: card
 * folders, their pcm folders for the wanted direction, then the sub folders of each. A pcm matches
 * when its card name and pcm name, joined by a comma and a space, equal the device name. The first
 * positive rate of a match is the answer, and 0 stands for every kind of failure.
 */
#include "platform/InterfaceRate.h"

#include <cmath>

namespace vorel::platform
{
bool isAlsaDeviceType (const juce::String& typeName)
{
    return typeName.startsWith ("ALSA");
}

double parseHwParamsRate (const juce::String& text)
{
    for (auto line : juce::StringArray::fromLines (text))
    {
        line = line.trim();
        if (! line.startsWith ("rate:"))
            continue;
        // "rate: 48000 (48000/1)" gives "48000": the fraction after the space is cut off before
        // the digit check.
        const auto value = line.fromFirstOccurrenceOf ("rate:", false, false).trim().upToFirstOccurrenceOf (" ", false, false);
        if (! value.containsOnly ("0123456789"))
            return 0.0;
        const auto rate = value.getDoubleValue();
        return std::isfinite (rate) && rate > 0.0 ? rate : 0.0;
    }
    return 0.0;
}

namespace
{
// Card names by index from the "cards" list: " 0 [PCH            ]: HDA-Intel - HDA Intel PCH".
juce::String cardNameFromList (const juce::File& root, int index)
{
    for (auto line : juce::StringArray::fromLines (root.getChildFile ("cards").loadFileAsString()))
    {
        const auto trimmed = line.trim();
        // getIntValue() reads a word without digits as 0, so without the digit check such a line
        // could pass for card 0.
        if (! trimmed.containsChar ('[') || trimmed.upToFirstOccurrenceOf (" ", false, false).getIntValue() != index
            || ! trimmed.upToFirstOccurrenceOf (" ", false, false).containsOnly ("0123456789"))
            continue;
        // For the line above, the text after "]:" is " HDA-Intel - HDA Intel PCH", and the part
        // after " - " is the name "HDA Intel PCH".
        return trimmed.fromFirstOccurrenceOf ("]:", false, false).fromFirstOccurrenceOf (" - ", false, false).trim();
    }
    return {};
}
} // namespace

double queryInterfaceSampleRate (const juce::String& deviceName, bool isInput, const juce::File& root)
{
    if (deviceName.isEmpty() || ! root.isDirectory())
        return 0.0;

    for (const auto& card : root.findChildFiles (juce::File::findDirectories, false, "card*"))
    {
        // Drops the four letters of "card": "card0" leaves "0", and folders with anything but
        // digits there are skipped.
        const auto indexText = card.getFileName().substring (4);
        if (indexText.isEmpty() || ! indexText.containsOnly ("0123456789"))
            continue;
        auto cardName = cardNameFromList (root, indexText.getIntValue());
        if (cardName.isEmpty())
            cardName = card.getChildFile ("id").loadFileAsString().trim();

        // The last letter of the folder name is the direction: c for capture, p for playback.
        for (const auto& pcm : card.findChildFiles (juce::File::findDirectories, false, isInput ? "pcm*c" : "pcm*p"))
        {
            juce::String pcmName;
            for (auto line : juce::StringArray::fromLines (pcm.getChildFile ("info").loadFileAsString()))
                if (line.startsWith ("name:"))
                    pcmName = line.fromFirstOccurrenceOf (":", false, false).trim();

            if (deviceName != cardName + ", " + pcmName)
                continue;
            for (const auto& sub : pcm.findChildFiles (juce::File::findDirectories, false, "sub*"))
            {
                // A sub folder without a usable rate gives 0 and the search goes on, also to later
                // pcms of the same name.
                const auto rate = parseHwParamsRate (sub.getChildFile ("hw_params").loadFileAsString());
                if (rate > 0.0)
                    return rate;
            }
        }
    }
    return 0.0;
}

double queryInterfaceSampleRate (const juce::String& deviceName, bool isInput)
{
    return queryInterfaceSampleRate (deviceName, isInput, juce::File ("/proc/asound"));
}
} // namespace vorel::platform
