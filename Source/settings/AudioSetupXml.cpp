/*
 * Audio routing, output mute and export naming are written to an AUDIO_SETUP element here and read
 * back into a checked request. On writing, the program's state is first collected into one
 * AudioSetupSource value, and the element is built from that value alone. A device or channel
 * choice still waiting for its hardware takes precedence over the current setup, so saving in the
 * meantime keeps the wish. On reading, absent values stay unset and oversized ones are dropped
 * with a message in problems, so one bad value does not reject the whole element.
 */
#include "settings/AudioSetupXml.h"

#include "app/StandaloneHolderAccess.h"
#include "session/Session.h"
#include "settings/UiSettings.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace vorel::settings
{
namespace
{
// Set bits are written in ascending order as CHANNEL children, up to limit - 1. An empty set has
// the highest bit -1, so the loop adds nothing.
void addChannels (juce::XmlElement& parent, const juce::BigInteger& channels, int limit)
{
    const int highest = juce::jmin (channels.getHighestBit(), limit - 1);
    for (int n = 0; n <= highest; ++n)
        if (channels[n])
            parent.createNewChildElement ("CHANNEL")->setAttribute ("index", n);
}

// from_chars uses a point as the decimal sign whatever the locale and stops at the first character
// that does not fit, so "48000 Hz" gives 48000. Empty, non-numeric, overflowing or non-finite text
// gives nullopt.
std::optional<double> readDecimal (const juce::String& text)
{
    const auto trimmed = text.trim().toStdString();
    double value = 0.0;
    const auto* first = trimmed.data();
    const auto* last = first + trimmed.size();
    // from_chars does not accept a leading plus sign, so it is stepped over.
    if (first != last && *first == '+')
        ++first;
    const auto [end, ec] = std::from_chars (first, last, value);
    if (ec != std::errc() || end == first || ! std::isfinite (value))
        return std::nullopt;
    return value;
}
} // namespace

// to_chars gives the shortest text that reads back to the same double. Text without a point or
// exponent gets ".0": 48000 becomes "48000.0", while 100000 comes out as "1e+05" and stays so.
juce::String formatSampleRate (double rate)
{
    if (! std::isfinite (rate))
        rate = 0.0;
    char buffer[64];
    const auto [end, ec] = std::to_chars (buffer, buffer + sizeof (buffer), rate);
    juce::String text (buffer, (size_t) (end - buffer));
    if (! text.containsAnyOf (".e"))
        text << ".0";
    return text;
}

bool readXmlFlag (const juce::String& text)
{
    // An empty text yields the null character here and so reads as false.
    const auto c = text.trimStart()[0];
    return c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
}

std::unique_ptr<juce::XmlElement> createAudioSetupXml (const AudioSetupSource& source)
{
    auto xml = std::make_unique<juce::XmlElement> ("AUDIO_SETUP");
    // Without a device manager the element stays bare; reading it back gives no device names, rate
    // or size, default outputs and the default naming template.
    if (! source.hasDeviceManager)
        return xml;

    const auto& current = source.current;
    const auto& pending = source.pending;
    // Rate and buffer size follow a waiting device, whereas the output channels can also wait
    // alone: with just outputChannelsPending set, the wanted channels are written next to the
    // current rate.
    const bool routePending = pending.inputRoutePending || pending.outputRoutePending;
    const bool outputsWanted = pending.outputRoutePending || pending.outputChannelsPending;

    xml->setAttribute ("inputDevice", pending.inputRoutePending ? pending.wantedInputDevice : current.inputDeviceName);
    xml->setAttribute ("outputDevice", pending.outputRoutePending ? pending.wantedOutputDevice : current.outputDeviceName);
    xml->setAttribute ("sampleRate", formatSampleRate (routePending && pending.wantedSampleRate > 0.0 ? pending.wantedSampleRate
                                                                                                     : current.sampleRate));
    xml->setAttribute ("bufferSize", routePending && pending.wantedBufferSize >= 1 ? pending.wantedBufferSize : current.bufferSize);
    // The holder's own input muting is always off.
    xml->setAttribute ("muteInput", "0");
    // The reader prefers outputMuted and falls back to muteInput, so the fixed "0" above does not
    // hide a muted output.
    xml->setAttribute ("outputMuted", source.outputMuted ? "1" : "0");
    xml->setAttribute ("namingTemplate", source.namingTemplate);
    if (source.namingLayout.isNotEmpty())
        xml->setAttribute ("namingLayoutV1", source.namingLayout);

    auto* inputs = xml->createNewChildElement ("INPUT_CHANNELS");
    addChannels (*inputs, current.inputChannels, 32);

    auto* outputs = xml->createNewChildElement ("OUTPUT_CHANNELS");
    const bool useDefault = outputsWanted ? pending.wantedUseDefaultOutputChannels : current.useDefaultOutputChannels;
    outputs->setAttribute ("useDefault", useDefault ? "1" : "0");
    // The limit equals the reader's bound, so no channel written here is refused on reading.
    addChannels (*outputs, outputsWanted ? pending.wantedOutputChannels : current.outputChannels, maxAudioChannels);
    return xml;
}

juce::AudioDeviceManager* standaloneDeviceManager()
{
    if (auto* holder = vorel::app::standaloneHolder())
        return &holder->deviceManager;
    return nullptr;
}

AudioSetupSource currentAudioSetupSource (const vorel::Session& processor, const PendingAudioRoutes& pending)
{
    return currentAudioSetupSource (processor, pending, standaloneDeviceManager());
}

AudioSetupSource currentAudioSetupSource (const vorel::Session& processor, const PendingAudioRoutes& pending,
                                          juce::AudioDeviceManager* manager)
{
    // A null manager leaves hasDeviceManager false, which makes createAudioSetupXml write the bare
    // element.
    AudioSetupSource source;
    if (manager != nullptr)
    {
        source.hasDeviceManager = true;
        source.current = manager->getAudioDeviceSetup();
    }
    source.pending = pending;
    source.outputMuted = processor.isOutputMuted();
    source.namingTemplate = loadExportNamingTemplate();
    source.namingLayout = loadExportNamingLayout();
    return source;
}

std::unique_ptr<juce::XmlElement> createAudioSetupXml (const vorel::Session& processor, const PendingAudioRoutes& pending)
{
    return createAudioSetupXml (currentAudioSetupSource (processor, pending));
}

AudioSetupRequest readAudioSetupXml (const juce::XmlElement& element)
{
    AudioSetupRequest request;
    request.inputDevice = element.getStringAttribute ("inputDevice");
    request.outputDevice = element.getStringAttribute ("outputDevice");

    if (element.hasAttribute ("sampleRate"))
    {
        const auto rate = readDecimal (element.getStringAttribute ("sampleRate"));
        if (rate && *rate <= maxSampleRate)
            request.sampleRate = *rate;
        else
            request.problems.add ("The sample rate \"" + element.getStringAttribute ("sampleRate").substring (0, 40)
                                  + "\" is not valid; the current rate is kept.");
    }
    if (element.hasAttribute ("bufferSize"))
    {
        const auto size = readLeadingInteger (element.getStringAttribute ("bufferSize"));
        // Testing the upper bound and raising anything below -1 to -1 keeps the narrowing to int
        // in range: 65536 is taken, 65537 becomes a problem.
        if (size <= maxBufferSize)
            request.bufferSize = (int) juce::jmax (-1ll, size);
        else
            request.problems.add ("The buffer size \"" + element.getStringAttribute ("bufferSize").substring (0, 40)
                                  + "\" is not valid; the current size is kept.");
    }

    if (auto* outputs = element.getChildByName ("OUTPUT_CHANNELS"))
    {
        request.useDefaultOutputChannels = outputs->hasAttribute ("useDefault") ? readXmlFlag (outputs->getStringAttribute ("useDefault"))
                                                                               : true;
        int ignored = 0;
        for (auto* channel : outputs->getChildWithTagNameIterator ("CHANNEL"))
        {
            if (! channel->hasAttribute ("index"))
                continue;
            const auto index = readLeadingInteger (channel->getStringAttribute ("index"));
            if (index < 0)
                continue;
            // Index 255 is the last one taken; 256 is counted and reported in one summed message.
            // Repeated indexes set the same bit.
            if (index >= maxAudioChannels)
            {
                ++ignored;
                continue;
            }
            request.outputChannels.setBit ((int) index);
        }
        if (ignored > 0)
            request.problems.add (juce::String (ignored) + (ignored == 1 ? " output channel is" : " output channels are")
                                  + " out of range (0 to " + juce::String (maxAudioChannels - 1) + ") and ignored.");
    }

    if (element.hasAttribute ("outputMuted"))
        request.outputMuted = readXmlFlag (element.getStringAttribute ("outputMuted"));
    else if (element.hasAttribute ("muteInput"))
        request.outputMuted = readXmlFlag (element.getStringAttribute ("muteInput"));

    // A missing attribute means the default template, but one that is present and empty stays
    // empty.
    request.namingTemplate = element.hasAttribute ("namingTemplate") ? element.getStringAttribute ("namingTemplate")
                                                                     : juce::String (defaultNamingTemplate);
    request.namingLayout = element.getStringAttribute ("namingLayoutV1");
    return request;
}
} // namespace vorel::settings
