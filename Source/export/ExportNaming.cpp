/*
 * Builds the names of exported audio files and packages by replacing tokens in a template with
 * plain text. For an audio file the whole expanded name goes through sanitiseFileName; for a
 * package only the inserted instrument and mix do, so the template's own characters pass through
 * unchanged. The small formatters supply the token values. Nothing is kept between calls, so equal
 * arguments give equal names.
 */
#include "ExportNaming.h"

#include <cmath>

namespace vorel::exporting
{
namespace
{
// The sign goes on after padding and does not count towards the width: -5 at width 2 gives "-05".
// A longer number is never cut, so 123 at width 2 stays "123".
juce::String zeroPadded (int value, int width)
{
    auto text = juce::String (std::abs (value));
    while (text.length() < width)
        text = "0" + text;
    return value < 0 ? "-" + text : text;
}

// One decimal, halves away from zero.
juce::String formatOneDecimal (double value)
{
    const auto tenths = (long long) std::llround (std::abs (value) * 10.0);
    juce::String text = juce::String (tenths / 10) + "." + juce::String (tenths % 10);
    return value < 0.0 ? "-" + text : text;
}

// Windows reserves these names with an extension too, so only the part before the first dot is
// compared, in upper case: "con.txt" and "Lpt1" match, "COM10" does not.
bool isReservedDeviceName (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');
    const auto stem = (dot >= 0 ? text.substring (0, dot) : text).toUpperCase();

    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;

    if (stem.length() == 4 && (stem.startsWith ("COM") || stem.startsWith ("LPT")))
    {
        const auto digit = stem[3];
        return digit >= '1' && digit <= '9';
    }
    return false;
}
} // namespace

juce::String sanitiseFileName (const juce::String& text)
{
    auto name = text.trim();

    // Characters Windows forbids, and control characters, each become "_".
    juce::String replaced;
    replaced.preallocateBytes (name.getNumBytesAsUTF8());
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool forbidden = c == '<' || c == '>' || c == ':' || c == '/' || c == '\\' || c == '|'
                            || c == '?' || c == '*' || c == '"' || c < 0x20 || (c >= 0x7f && c <= 0x9f);
        replaced << (forbidden ? (juce::juce_wchar) '_' : c);
    }

    // JUCE drops illegal characters instead of replacing them, so the loop above must run first or
    // "a/b" would become "ab" rather than "a_b".
    name = juce::File::createLegalFileName (replaced);

    // Windows ignores dots and spaces at the end of a name. They go before the device check, so
    // that "CON." is reduced to "CON" and then becomes "_CON".
    auto end = name.length();
    while (end > 0 && (name[end - 1] == ' ' || name[end - 1] == '.'))
        --end;
    name = name.substring (0, end);

    if (isReservedDeviceName (name))
        name = "_" + name;

    return name;
}

juce::String expandPackageNameTemplate (const juce::String& nameTemplate,
                                        const juce::String& instrument,
                                        const juce::String& mix)
{
    auto text = nameTemplate;
    // An empty mix takes one neighbouring underscore with it: "{instrument}_{mix}" becomes
    // "{instrument}", with no "_" left at the end.
    if (mix.isEmpty())
        text = text.replace ("_{mix}", "").replace ("{mix}_", "");

    return text.replace ("{instrument}", sanitiseFileName (instrument))
               .replace ("{mix}", sanitiseFileName (mix));
}

int midiVelocityForLayer (int layer, int layerCount)
{
    const auto layers = std::max (1, layerCount);
    const auto v = juce::jlimit (0, layers - 1, layer);
    // Adding half the divisor makes the integer division round. Four layers give 32, 64, 95 and
    // 127. With very many layers the result can be 0, as for the first of 300, and is raised to 1.
    return juce::jlimit (1, 127, (layers / 2 + (v + 1) * 127) / layers);
}

juce::String formatSampleRateToken (double sampleRate)
{
    const auto kHz = sampleRate / 1000.0;
    if (std::abs (kHz - std::round (kHz)) < 0.0001)
        return juce::String ((long long) std::llround (kHz)) + "kHz";
    return formatOneDecimal (kHz) + "kHz";
}

juce::String formatPeakToken (float peakDb)
{
    const auto text = formatOneDecimal ((double) peakDb);
    return (peakDb > 0.0f ? "+" + text : text) + "dB";
}

juce::String expandNamingTokens (const NamingContext& context,
                                 int velocityLayer,
                                 int roundRobin,
                                 const juce::String& slotName,
                                 const juce::String& slotToken,
                                 bool lead,
                                 const juce::String& channelFormat,
                                 float peakDb,
                                 int index,
                                 double sampleRate)
{
    // Layer and round robin count from 0 but are shown from 1, so layer 0 gives "V1" or "V01";
    // index is printed as passed. Replacement follows this order, so a token inside an inserted
    // value, such as "{rr}" in the instrument name, is still expanded by a later entry.
    const std::pair<const char*, juce::String> tokens[] = {
        { "{instrument}", context.instrument },
        { "{slot_name}", slotName },
        { "{slot}", slotToken },
        { "{velocity}", "V" + juce::String (velocityLayer + 1) },
        { "{velocity:02}", "V" + zeroPadded (velocityLayer + 1, 2) },
        { "{midi_velocity}", juce::String (midiVelocityForLayer (velocityLayer, context.layerCount)) },
        { "{rr}", "RR" + juce::String (roundRobin + 1) },
        { "{rr:02}", "RR" + zeroPadded (roundRobin + 1, 2) },
        { "{index}", juce::String (index) },
        { "{index:03}", zeroPadded (index, 3) },
        { "{sample_rate}", formatSampleRateToken (sampleRate) },
        { "{peak}", formatPeakToken (peakDb) },
        { "{date}", context.date },
        { "{channel_format}", channelFormat },
        { "{mode}", context.mode },
        { "{lead}", lead ? juce::String ("LEAD") : juce::String() },
    };

    auto name = context.namingTemplate;
    for (const auto& [token, value] : tokens)
        name = name.replace (token, value);

    name = sanitiseFileName (name);
    if (name.isEmpty())
        name = context.instrument + "_" + zeroPadded (index, 3);
    return name;
}
} // namespace vorel::exporting
