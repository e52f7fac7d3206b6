/*
 * Converts the export options to XML and back, and keeps the last used folders in the UI settings.
 * Reading starts from the default options and overwrites only what the element holds, so a null
 * element or a missing attribute leaves defaults in place. Numbers outside the accepted values are
 * corrected while reading, whereas writing stores the fields as they are.
 */
#include "export/ExportOptions.h"

#include "platform/Paths.h"
#include "settings/UiSettings.h"

#include <charconv>
#include <cmath>

namespace vorel::exporting
{
namespace
{
// Shortest text that reads back exactly, with ".0" on whole numbers ("48000.0").
juce::String doubleText (double value)
{
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    std::string text (buffer, result.ptr);
    // The "n" catches "inf" and "nan", and "e" an exponent such as "1e+23"; adding ".0" to those
    // would spoil them.
    if (text.find_first_of (".eEn") == std::string::npos)
        text += ".0";
    return juce::String (text);
}

// The leading number of the text, 0 when it does not start with one.
double leadingDouble (const juce::String& text)
{
    const auto utf8 = text.trimStart().toStdString();
    const char* begin = utf8.c_str();
    // std::from_chars accepts neither leading spaces nor a plus sign, so both are skipped first.
    // Text after the number is ignored: "48000 Hz" gives 48000.
    if (*begin == '+')
        ++begin;
    double value = 0.0;
    const auto result = std::from_chars (begin, utf8.c_str() + utf8.size(), value);
    return result.ec == std::errc() ? value : 0.0;
}
} // namespace

std::unique_ptr<juce::XmlElement> Options::toXml() const
{
    auto xml = std::make_unique<juce::XmlElement> ("EXPORT_PACKAGE");
    xml->setAttribute ("instrument", instrument);
    xml->setAttribute ("mix", mix);
    xml->setAttribute ("destination", destination);
    xml->setAttribute ("formats", formats);
    xml->setAttribute ("raw", raw ? "1" : "0");
    xml->setAttribute ("mixed", mixed ? "1" : "0");
    xml->setAttribute ("discardDkm", discardDkm ? "1" : "0");
    xml->setAttribute ("rate", doubleText (rate));
    xml->setAttribute ("bits", bits);
    xml->setAttribute ("rawTemplate", rawTemplate);
    xml->setAttribute ("mixTemplate", mixTemplate);
    xml->setAttribute ("dkiTemplate", dkiTemplate);
    xml->setAttribute ("dkmTemplate", dkmTemplate);
    return xml;
}

Options Options::fromXml (const juce::XmlElement* element)
{
    Options o;
    if (element == nullptr)
        return o;

    // Missing and empty differ: an empty "instrument" replaces the default "Instrument", a missing
    // one keeps it.
    auto text = [element] (const char* name, juce::String& field)
    {
        if (element->hasAttribute (name))
            field = element->getStringAttribute (name);
    };
    auto flag = [element] (const char* name, bool& field)
    {
        if (element->hasAttribute (name))
            field = element->getBoolAttribute (name);
    };

    text ("instrument", o.instrument);
    text ("mix", o.mix);
    text ("destination", o.destination);
    // Keeps only the four FormatBits: 21 (16 + 4 + 1) becomes 5, which is WAV and DKI.
    if (element->hasAttribute ("formats"))
        o.formats = element->getIntAttribute ("formats") & 15;
    flag ("raw", o.raw);
    flag ("mixed", o.mixed);
    flag ("discardDkm", o.discardDkm);
    if (element->hasAttribute ("rate"))
    {
        const auto rate = leadingDouble (element->getStringAttribute ("rate"));
        // The finite check is needed because from_chars also parses "nan" and "inf". Those,
        // negative rates and rates above 192000 all become 0.
        o.rate = std::isfinite (rate) && rate >= 0.0 && rate <= 192000.0 ? rate : 0.0;
    }
    if (element->hasAttribute ("bits"))
    {
        const auto bits = element->getIntAttribute ("bits");
        o.bits = (bits == 16 || bits == 24 || bits == 32) ? bits : 24;
    }
    text ("rawTemplate", o.rawTemplate);
    text ("mixTemplate", o.mixTemplate);
    text ("dkiTemplate", o.dkiTemplate);
    text ("dkmTemplate", o.dkmTemplate);
    return o;
}

juce::String getRememberedFolder (const juce::String& key)
{
    using namespace vorel::settings;
    const auto stored = getUiValue (key, {}, fileForFolderKey (key));
    // The absolute path test comes first because juce::File expects a full path. A stored folder
    // that is gone is skipped but not erased, so it is used again once it exists.
    if (stored.isNotEmpty() && juce::File::isAbsolutePath (stored) && juce::File (stored).isDirectory())
        return juce::File (stored).getFullPathName();

    const auto documents = platform::documentsFolder();
    return documents.isDirectory() ? documents.getFullPathName() : juce::String();
}

void setRememberedFolder (const juce::String& key, const juce::File& fileOrFolder)
{
    using namespace vorel::settings;
    // Anything that is not an existing directory counts as a file, so a missing folder stores its
    // parent. If that does not exist either, the earlier value stays.
    const auto folder = fileOrFolder.isDirectory() ? fileOrFolder : fileOrFolder.getParentDirectory();
    if (folder.isDirectory())
        setUiValue (key, folder.getFullPathName(), fileForFolderKey (key));
}
} // namespace vorel::exporting
