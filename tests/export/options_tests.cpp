/*
 * Checks the saved export options: their defaults, how they are read from XML attributes and
 * written back, and the folders remembered under string keys. A null element and an element
 * without attributes both give the defaults. Attributes that are present are brought into range,
 * and the round trip runs through real XML text so that escaping and number formatting are covered
 * too. The folder test is one sequence, in which later checks depend on what earlier calls stored.
 */
#include "export/ExportOptions.h"

#include "settings/UiSettings.h"
#include "platform/Paths.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using vorel::exporting::Options;

namespace
{
// The attributes go into the tag verbatim, so write them as well-formed XML: parseXML returns null
// for broken text, and fromXml turns null into the defaults.
Options readAttributes (const juce::String& attributes)
{
    const auto xml = juce::parseXML ("<EXPORT_PACKAGE " + attributes + "/>");
    return Options::fromXml (xml.get());
}
} // namespace

TEST (ExportOptions, DefaultsAndNullElement)
{
    const Options defaults;
    EXPECT_EQ (defaults.instrument, "Instrument");
    EXPECT_EQ (defaults.rawTemplate, "{instrument}_{slot_name}_{velocity:02}_{rr:02}");
    EXPECT_EQ (defaults.mixTemplate, "{instrument}_{mix}_{velocity:02}_{rr:02}");
    EXPECT_EQ (defaults.dkiTemplate, "{instrument}_{mix}");
    EXPECT_EQ (defaults.dkmTemplate, "{instrument}");
    EXPECT_EQ (defaults.formats, 1);
    EXPECT_TRUE (defaults.raw);
    EXPECT_FALSE (defaults.mixed);
    EXPECT_EQ (defaults.bits, 24);

    EXPECT_EQ (Options::fromXml (nullptr), defaults);
    EXPECT_EQ (readAttributes (""), defaults);
}

TEST (ExportOptions, ReadingClampsAndKeepsTexts)
{
    struct Case
    {
        const char* attributes;
        std::function<bool (const Options&)> check;
    };
    // A number that is present but unreadable is not treated as missing: formats="abc" gives 0,
    // not the default 1. Rates below 0 or above 192000, infinity and plain text become 0.0, while
    // 44100.5 is kept. For bits, 16 and 32 are kept and the other values tried here become 24. An
    // empty text attribute stays empty, where a missing one would give the default.
    const Case cases[] = {
        { "formats=\"31\"", [] (const Options& o) { return o.formats == 15; } },
        { "formats=\"abc\"", [] (const Options& o) { return o.formats == 0; } },
        { "formats=\"6\"", [] (const Options& o) { return o.formats == 6; } },
        { "rate=\"192001\"", [] (const Options& o) { return o.rate == 0.0; } },
        { "rate=\"-1\"", [] (const Options& o) { return o.rate == 0.0; } },
        { "rate=\"44100.5\"", [] (const Options& o) { return o.rate == 44100.5; } },
        { "rate=\"192000\"", [] (const Options& o) { return o.rate == 192000.0; } },
        { "rate=\"inf\"", [] (const Options& o) { return o.rate == 0.0; } },
        { "rate=\"x1\"", [] (const Options& o) { return o.rate == 0.0; } },
        { "bits=\"20\"", [] (const Options& o) { return o.bits == 24; } },
        { "bits=\"16\"", [] (const Options& o) { return o.bits == 16; } },
        { "bits=\"32\"", [] (const Options& o) { return o.bits == 32; } },
        { "bits=\"abc\"", [] (const Options& o) { return o.bits == 24; } },
        { "instrument=\"\"", [] (const Options& o) { return o.instrument.isEmpty(); } },
        { "rawTemplate=\"\"", [] (const Options& o) { return o.rawTemplate.isEmpty(); } },
        { "raw=\"0\" mixed=\"1\" discardDkm=\"1\"", [] (const Options& o) { return ! o.raw && o.mixed && o.discardDkm; } },
        { "mixed=\"true\"", [] (const Options& o) { return o.mixed; } },
    };
    for (const auto& c : cases)
        EXPECT_TRUE (c.check (readAttributes (c.attributes))) << c.attributes;
}

TEST (ExportOptions, RoundTripThroughXmlText)
{
    Options o;
    // Quotes, "&" and "<" have to be escaped in the attribute and restored by the parser.
    o.instrument = "Kit \"A\" & <B>";
    o.mix = "Room";
    o.destination = "/home/user/Drums";
    o.rawTemplate = "{instrument}_{slot}_{index:03}";
    // The empty template must be written as an empty attribute. If it were left out, reading would
    // bring back the default template.
    o.mixTemplate = "";
    o.dkiTemplate = "{mix}";
    o.dkmTemplate = "{instrument}_{mix}";
    o.formats = 13;
    o.raw = false;
    o.mixed = true;
    o.discardDkm = true;
    o.bits = 16;

    // Rates must come back bit for bit. 0.1 + 0.2 is 0.30000000000000004 as a double, so printing
    // too few digits would return 0.3 and fail the comparison.
    for (double rate : { 0.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 44100.5, 0.1 + 0.2 })
    {
        o.rate = rate;
        const auto xml = o.toXml();
        EXPECT_EQ (xml->getTagName(), "EXPORT_PACKAGE");
        const auto text = xml->toString();
        const auto parsed = juce::parseXML (text);
        EXPECT_EQ (Options::fromXml (parsed.get()), o) << rate;
    }

    o.rate = 48000.0;
    const auto xml = o.toXml();
    // A whole rate is written with ".0", and flags are written as 0 or 1.
    EXPECT_EQ (xml->getStringAttribute ("rate"), "48000.0");
    EXPECT_EQ (xml->getStringAttribute ("raw"), "0");
    EXPECT_EQ (xml->getStringAttribute ("mixed"), "1");
    const char* order[] = { "instrument", "mix", "destination", "formats", "raw", "mixed", "discardDkm",
                            "rate", "bits", "rawTemplate", "mixTemplate", "dkiTemplate", "dkmTemplate" };
    // Asserting the count first stops the test on a missing or extra attribute before the names
    // are compared by position.
    ASSERT_EQ (xml->getNumAttributes(), 13);
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ (xml->getAttributeName (i), order[i]);
}

TEST (ExportOptions, RememberedFolders)
{
    using namespace vorel::exporting;
    const auto documents = vorel::platform::documentsFolder();

    const auto folder = vorel::test::freshFolder ("remembered");
    setRememberedFolder ("lastExportFolder", folder);
    EXPECT_EQ (getRememberedFolder ("lastExportFolder"), folder.getFullPathName());

    // A file stores its folder.
    const auto inner = folder.getChildFile ("inner");
    // The folder has to exist on disk, because storing a path checks for its folder.
    inner.createDirectory();
    const auto file = inner.getChildFile ("take.wav");
    file.replaceWithText ("x");
    setRememberedFolder ("lastExportFolder", file);
    EXPECT_EQ (getRememberedFolder ("lastExportFolder"), inner.getFullPathName());

    // A path whose folder does not exist stores nothing.
    setRememberedFolder ("lastExportFolder", folder.getChildFile ("missing/deeper/x.wav"));
    // The earlier value is still there, so the refused path neither replaced nor cleared it.
    EXPECT_EQ (getRememberedFolder ("lastExportFolder"), inner.getFullPathName());

    // A deleted folder gives the Documents folder, not the stale path.
    inner.deleteRecursively();
    EXPECT_EQ (getRememberedFolder ("lastExportFolder"), documents.getFullPathName());
    // This test stores nothing under this key, and it gets the same Documents fallback as the
    // deleted folder.
    EXPECT_EQ (getRememberedFolder ("lastProjectFolder"), documents.getFullPathName());
}
