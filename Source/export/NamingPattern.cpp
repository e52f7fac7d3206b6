/*
 * Turns a file-name pattern into a row of items and back, so that an editor can work on pieces
 * while storage and export use plain text. parseNamingPattern cuts the text at its braces and
 * passes the rest to appendLiteralText; joinNamingItems glues the texts together again and gives
 * back the same pattern. The layout XML adds the item boundaries that the plain text loses, and
 * parseNamingLayout trusts it only while it still matches the pattern. The functions share no
 * state apart from the constant palette, which supplies the captions.
 */
#include "export/NamingPattern.h"

#include "export/ExportOptions.h"

namespace vorel::exporting
{
namespace
{
// Holds plain C strings so that the table can be constexpr; makeTokenPalette converts them to
// juce::String items.
struct PaletteEntry
{
    const char* text;
    const char* label;
    bool isToken;
};

// The order here is the order of the palette. A padded form is an entry of its own, because
// lookups compare the whole text: "{rr}" shows "RR1" and "{rr:02}" shows "RR01".
constexpr PaletteEntry paletteEntries[] = {
    { "{instrument}", "INSTRUMENT", true },     { "{mix}", "MIX NAME", true },
    { "{slot_name}", "SLOT NAME", true },       { "{velocity}", "V1", true },
    { "{velocity:02}", "V01", true },           { "{midi_velocity}", "MIDI VELOCITY", true },
    { "{rr}", "RR1", true },                    { "{rr:02}", "RR01", true },
    { "{index:03}", "INDEX 03", true },         { "{sample_rate}", "SAMPLE RATE", true },
    { "{peak}", "PEAK", true },                 { "{date}", "DATE", true },
    { "{channel_format}", "STEREO/MONO", true }, { "_", "UNDERSCORE", false },
    { "-", "HYPHEN", false },
};

// Matches the exact text, case included, and gives nullptr for a token outside the table, such as
// "{velocity:03}". The pointer refers to static data, so it stays valid.
const PaletteEntry* findPaletteEntry (const juce::String& text)
{
    for (const auto& entry : paletteEntries)
        if (text == entry.text)
            return &entry;
    return nullptr;
}

bool isSeparator (const juce::String& text)
{
    return text == "_" || text == "-";
}

// The leading digits after white space as a number (0 when there are none; large values stay large).
int readLayoutVersion (const juce::String& value)
{
    int version = 0;
    const auto trimmed = value.trimStart();
    // The cap is applied at each digit, so the product never exceeds 10000009 and cannot overflow
    // an int. Reading stops at the first non-digit: "1.5" gives 1 and "-1" gives 0.
    for (auto p = trimmed.getCharPointer(); p.isDigit(); ++p)
        version = juce::jmin (version * 10 + (int) (*p - '0'), 1000000);
    return version;
}

// True when the first character after white space is 1, t, T, y or Y.
bool readLayoutFlag (const juce::String& value)
{
    const auto c = value.trimStart()[0];
    return c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
}
} // namespace

std::vector<NamingItem> makeTokenPalette()
{
    std::vector<NamingItem> items;
    for (const auto& entry : paletteEntries)
        items.push_back ({ entry.text, entry.label, entry.isToken });
    return items;
}

bool isOfferedInMode (const NamingItem& paletteItem, int mode)
{
    // Relies on the order of NamingMode: the audio modes come before dkiNameMode and the package
    // modes from there on.
    if (mode < dkiNameMode || ! paletteItem.isToken)
        return true;
    return paletteItem.text == "{instrument}" || paletteItem.text == "{mix}";
}

juce::String defaultNamingPattern (int mode)
{
    // Reads the templates from a default-constructed Options, so the defaults are kept in one
    // place. An unknown mode gets the raw template.
    const Options defaults;
    switch (mode)
    {
        case mixFilesMode: return defaults.mixTemplate;
        case dkiNameMode:  return defaults.dkiTemplate;
        case dkmNameMode:  return defaults.dkmTemplate;
        default:           return defaults.rawTemplate;
    }
}

void appendLiteralText (std::vector<NamingItem>& items, const juce::String& literal)
{
    juce::String run;
    auto flushRun = [&]
    {
        if (run.isNotEmpty())
            items.push_back ({ run, run, false });
        run.clear();
    };

    // "kick__01" becomes "kick", "_", "_", "01": two separators in a row stay two items, and
    // flushRun adds nothing for the empty run between them.
    for (auto p = literal.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '_' || c == '-')
        {
            flushRun();
            const juce::String separator = juce::String::charToString (c);
            items.push_back ({ separator, separator, false });
        }
        else
        {
            run += juce::String::charToString (c);
        }
    }
    // Text after the last separator is still in the run here and would be lost without this call.
    flushRun();
}

juce::String labelForToken (const juce::String& token)
{
    if (const auto* entry = findPaletteEntry (token))
        return entry->label;
    // A format suffix stays in the caption: "{foo_bar:02}" becomes "FOO BAR:02". For "{}" nothing
    // is left, so the token itself is the caption.
    const auto label = token.removeCharacters ("{}").replaceCharacter ('_', ' ').toUpperCase();
    return label.isEmpty() ? token : label;
}

std::vector<NamingItem> parseNamingPattern (const juce::String& pattern)
{
    std::vector<NamingItem> items;
    const int length = pattern.length();
    int p = 0;
    // "{rr}_x" first gives the token "{rr}" and moves p to 4; no further brace is found, so "_x"
    // goes in as "_" and "x". All characters end up in some item, which keeps the joined text
    // equal to the pattern.
    while (p < length)
    {
        const int open = pattern.indexOfChar (p, '{');
        if (open < 0)
        {
            appendLiteralText (items, pattern.substring (p));
            break;
        }
        if (open > p)
            appendLiteralText (items, pattern.substring (p, open));

        // The first closing brace ends the token, so "{a{b}" is one token with an inner brace.
        const int close = pattern.indexOfChar (open + 1, '}');
        if (close < 0)
        {
            // An opening brace that is never closed is literal text, brace included: "a{b" gives
            // "a" and "{b".
            appendLiteralText (items, pattern.substring (open));
            break;
        }
        const auto token = pattern.substring (open, close + 1);
        items.push_back ({ token, labelForToken (token), true });
        p = close + 1;
    }
    return items;
}

juce::String namingGroupKey (const NamingItem& item)
{
    if (item.text == "{velocity}" || item.text == "{velocity:02}")
        return "velocity_layer";
    if (item.text == "{rr}" || item.text == "{rr:02}")
        return "round_robin";
    return item.text;
}

int findGroupSibling (const std::vector<NamingItem>& items, const NamingItem& item)
{
    const auto key = namingGroupKey (item);
    // An item whose key is its own text has no group, so there is nothing to search for.
    if (key == item.text)
        return -1;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].text != item.text && namingGroupKey (items[i]) == key)
            return (int) i;
    return -1;
}

NamingItem withLiteralLabel (NamingItem item)
{
    // The palette captions a separator with a word such as "UNDERSCORE", while parsed separators
    // carry "_". Without this change the same item would compare unequal, since operator==
    // includes the label.
    if (! item.isToken && isSeparator (item.text))
        item.label = item.text;
    return item;
}

juce::String joinNamingItems (const std::vector<NamingItem>& items)
{
    juce::String joined;
    for (const auto& item : items)
        joined << item.text;
    return joined;
}

juce::String createNamingLayoutXml (const std::vector<NamingItem>& items)
{
    juce::XmlElement layout ("NAMING_LAYOUT");
    layout.setAttribute ("version", 1);
    for (const auto& item : items)
    {
        // The label is not stored; parseNamingLayout works it out again from the raw text.
        auto* element = layout.createNewChildElement ("ITEM");
        element->setAttribute ("raw", item.text);
        element->setAttribute ("token", item.isToken ? "1" : "0");
    }
    return layout.toString (juce::XmlElement::TextFormat().singleLine());
}

std::vector<NamingItem> parseNamingLayout (const juce::String& layout, const juce::String& pattern)
{
    if (layout.trim().isEmpty())
        return parseNamingPattern (pattern);

    // Malformed XML gives a null pointer. This, a wrong root tag, and a missing or different
    // version all fall back to splitting the pattern.
    const auto xml = juce::parseXML (layout);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("NAMING_LAYOUT") || ! xml->hasAttribute ("version")
        || readLayoutVersion (xml->getStringAttribute ("version")) != 1)
        return parseNamingPattern (pattern);

    std::vector<NamingItem> items;
    juce::String joined;
    for (auto* child : xml->getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase ("ITEM"))
            continue;
        const auto raw = child->getStringAttribute ("raw");
        if (raw.isEmpty())
            continue;
        // A missing token attribute means literal text.
        const bool token = child->hasAttribute ("token") && readLayoutFlag (child->getStringAttribute ("token"));
        items.push_back ({ raw, token ? labelForToken (raw) : raw, token });
        joined << raw;
    }

    // The pattern is the authority. A layout can keep "kick_01" as one custom item, which a fresh
    // split would cut into three, but once the pattern has been changed elsewhere the texts differ
    // and the layout is dropped.
    if (! items.empty() && joined == pattern)
        return items;
    return parseNamingPattern (pattern);
}

juce::String cleanCustomNamingText (const juce::String& text)
{
    return text.trim().replaceCharacter ('{', '[').replaceCharacter ('}', ']');
}

bool isNamingPatternUnsafe (const juce::String& pattern, int mode)
{
    if (mode >= dkiNameMode)
        return false;
    const auto text = pattern.isEmpty() ? defaultNamingPattern (mode) : pattern;
    // Tests the opening part without the closing brace, so that padded forms such as "{index:03}"
    // match too.
    if (text.contains ("{index"))
        return false;
    const bool layer = text.contains ("{velocity") || text.contains ("{midi_velocity}");
    // "{velocity}" alone returns true, because round robins of one layer would share a name;
    // "{velocity}_{rr}" returns false.
    return ! (layer && text.contains ("{rr"));
}
} // namespace vorel::exporting
