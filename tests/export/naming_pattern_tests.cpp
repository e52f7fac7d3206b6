/*
 * Checks how an export name pattern is cut into tokens, separators and custom text, joined back
 * into a string, and stored beside its boundaries as a one-line XML layout. The pattern is the
 * authority: a layout counts when its items joined together give exactly that pattern, and
 * otherwise the plain split is used. The tests build expected items by hand and compare whole
 * vectors, so order, boundaries and the token flag all matter. The last test sends both strings
 * through the UI settings file and deletes that file at the end.
 */
#include "export/NamingPattern.h"
#include "settings/UiSettings.h"

#include <gtest/gtest.h>

using namespace vorel::exporting;

namespace
{
NamingItem token (const char* text, const char* label) { return { text, label, true }; }
// A literal's label is its own text. fromUTF8 is needed because one case holds "Ü", which
// juce::String's plain char constructor does not decode as UTF-8.
NamingItem literal (const char* text) { return { juce::String::fromUTF8 (text), juce::String::fromUTF8 (text), false }; }

// Makes failure messages readable: "Kick-{rr}" prints as L[Kick|Kick] L[-|-] T[{rr}|RR1].
std::string describe (const std::vector<NamingItem>& items)
{
    std::string s;
    for (const auto& i : items)
        s += (i.isToken ? "T[" : "L[") + i.text.toStdString() + "|" + i.label.toStdString() + "] ";
    return s;
}

// One pattern with the items it must split into. The expected texts must also join back to the
// pattern, since the loop checks both directions.
struct SplitCase
{
    const char* pattern;
    std::vector<NamingItem> expected;
};
} // namespace

TEST (NamingPattern, PaletteHoldsFifteenItemsAndThePackageModesOfferOnlyNamesAndSeparators)
{
    const auto palette = makeTokenPalette();
    ASSERT_EQ (palette.size(), 15u);
    EXPECT_EQ (palette.front(), token ("{instrument}", "INSTRUMENT"));
    EXPECT_EQ (palette[12], token ("{channel_format}", "STEREO/MONO"));
    EXPECT_EQ (palette[13], (NamingItem { "_", "UNDERSCORE", false }));
    EXPECT_EQ (palette[14], (NamingItem { "-", "HYPHEN", false }));

    // The two audio modes offer the whole palette, separators included.
    for (int mode : { rawFilesMode, mixFilesMode })
        for (const auto& item : palette)
            EXPECT_TRUE (isOfferedInMode (item, mode)) << item.text;

    for (int mode : { dkiNameMode, dkmNameMode })
    {
        juce::StringArray offered;
        // Joining the offered texts checks membership and palette order in one comparison.
        for (const auto& item : palette)
            if (isOfferedInMode (item, mode))
                offered.add (item.text);
        EXPECT_EQ (offered.joinIntoString (" "), "{instrument} {mix} _ -");
    }
}

TEST (NamingPattern, DefaultPatternsAreTheTemplatesOfDefaultOptions)
{
    EXPECT_EQ (defaultNamingPattern (rawFilesMode), "{instrument}_{slot_name}_{velocity:02}_{rr:02}");
    EXPECT_EQ (defaultNamingPattern (mixFilesMode), "{instrument}_{mix}_{velocity:02}_{rr:02}");
    EXPECT_EQ (defaultNamingPattern (dkiNameMode), "{instrument}_{mix}");
    EXPECT_EQ (defaultNamingPattern (dkmNameMode), "{instrument}");
    // Mode 0 yields the raw-files pattern.
    EXPECT_EQ (defaultNamingPattern (0), defaultNamingPattern (rawFilesMode));
}

TEST (NamingPattern, PatternsSplitIntoTokensSeparatorsAndCustomText)
{
    // Tokens outside the palette still get a label: braces are dropped, underscores become spaces
    // and letters turn to capitals, so "{foo_bar}" reads "FOO BAR". "{}" would leave nothing, so
    // it keeps its braces as label.
    const SplitCase cases[] = {
        { "", {} },
        { "{instrument}_{slot_name}_{velocity:02}_{rr:02}",
          { token ("{instrument}", "INSTRUMENT"), literal ("_"), token ("{slot_name}", "SLOT NAME"), literal ("_"),
            token ("{velocity:02}", "V01"), literal ("_"), token ("{rr:02}", "RR01") } },
        { "Kick-{rr}", { literal ("Kick"), literal ("-"), token ("{rr}", "RR1") } },
        // An unmatched brace is ordinary text.
        { "a{b_c", { literal ("a"), literal ("{b"), literal ("_"), literal ("c") } },
        { "x}y", { literal ("x}y") } },
        { "{mode}{lead}", { token ("{mode}", "MODE"), token ("{lead}", "LEAD") } },
        { "{foo_bar}", { token ("{foo_bar}", "FOO BAR") } },
        { "{}", { token ("{}", "{}") } },
        // Nested braces are not recognised.
        { "{a{b}", { token ("{a{b}", "AB") } },
        { "__", { literal ("_"), literal ("_") } },
        { "Überkick_{rr}", { literal ("Überkick"), literal ("_"), token ("{rr}", "RR1") } },
    };

    for (const auto& c : cases)
    {
        const auto items = parseNamingPattern (juce::String::fromUTF8 (c.pattern));
        EXPECT_EQ (items, c.expected) << c.pattern << " gave " << describe (items);
        // Splitting must lose nothing, even for unmatched braces or doubled separators, because a
        // layout is matched against its pattern by this joined text.
        EXPECT_EQ (joinNamingItems (items), juce::String::fromUTF8 (c.pattern));
    }
}

TEST (NamingPattern, GroupsJoinTheTwoFormsOfLayerAndRoundRobin)
{
    // The padded and plain forms share one key, so they count as the same choice. MIDI velocity
    // stays a group of its own, and other items are keyed by their text.
    EXPECT_EQ (namingGroupKey (token ("{velocity}", "V1")), "velocity_layer");
    EXPECT_EQ (namingGroupKey (token ("{velocity:02}", "V01")), "velocity_layer");
    EXPECT_EQ (namingGroupKey (token ("{rr:02}", "RR01")), "round_robin");
    EXPECT_EQ (namingGroupKey (token ("{midi_velocity}", "MIDI VELOCITY")), "{midi_velocity}");
    EXPECT_EQ (namingGroupKey (literal ("_")), "_");

    // Splits into five items: 0 {instrument}, 1 "_", 2 {velocity:02}, 3 "_", 4 {rr}. The siblings
    // are therefore found at 2 and 4, while "_" has none although it occurs twice.
    const auto items = parseNamingPattern ("{instrument}_{velocity:02}_{rr}");
    EXPECT_EQ (findGroupSibling (items, token ("{velocity}", "V1")), 2);
    EXPECT_EQ (findGroupSibling (items, token ("{rr:02}", "RR01")), 4);
    EXPECT_EQ (findGroupSibling (items, token ("{rr}", "RR1")), -1) << "the same form is no sibling";
    EXPECT_EQ (findGroupSibling (items, token ("{instrument}", "INSTRUMENT")), -1);
    EXPECT_EQ (findGroupSibling (items, literal ("_")), -1);

    EXPECT_EQ (withLiteralLabel ({ "_", "UNDERSCORE", false }).label, "_");
    EXPECT_EQ (withLiteralLabel ({ "-", "HYPHEN", false }).label, "-");
    EXPECT_EQ (withLiteralLabel (token ("{rr}", "RR1")).label, "RR1");
}

TEST (NamingPattern, LayoutIsOneLineWithDeclarationAndReadsBackItsBoundaries)
{
    // Joined, these five items read {instrument}_take_onea"<&>b{rr:02}. The plain split would cut
    // that into six, at the "_" inside "take_one", and merge "one" with the next text; the quote
    // and angle brackets also need XML escaping.
    const std::vector<NamingItem> items { token ("{instrument}", "INSTRUMENT"), literal ("_"), literal ("take_one"),
                                          literal ("a\"<&>b"), token ("{rr:02}", "RR01") };
    const auto xml = createNamingLayoutXml (items);
    EXPECT_TRUE (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <NAMING_LAYOUT version=\"1\">")) << xml;
    EXPECT_FALSE (xml.containsAnyOf ("\r\n"));
    EXPECT_TRUE (xml.contains ("<ITEM raw=\"{instrument}\" token=\"1\"/><ITEM raw=\"_\" token=\"0\"/>")) << xml;

    // The custom texts keep their "_" and their boundary; labels of separators are their text.
    const auto back = parseNamingLayout (xml, joinNamingItems (items));
    EXPECT_EQ (back, items) << describe (back);

    EXPECT_EQ (createNamingLayoutXml ({}), "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <NAMING_LAYOUT version=\"1\"/>");
}

TEST (NamingPattern, LayoutThatDoesNotMatchOrIsNotValidFallsBackToThePatternSplit)
{
    const juce::String takeOne = "<NAMING_LAYOUT version=\"1\"><ITEM raw=\"take_one\" token=\"0\"/>"
                                 "<ITEM raw=\"{rr}\" token=\"1\"/></NAMING_LAYOUT>";
    // The raw texts join to exactly "take_one{rr}", so "take_one" stays one item.
    const auto kept = parseNamingLayout (takeOne, "take_one{rr}");
    EXPECT_EQ (kept, (std::vector<NamingItem> { literal ("take_one"), token ("{rr}", "RR1") }));

    // The extra "_" breaks the match, and the plain split gives take, _, one, _ and {rr}: five
    // items.
    const auto ignored = parseNamingLayout (takeOne, "take_one_{rr}");
    EXPECT_EQ (ignored.size(), 5u) << describe (ignored);
    EXPECT_EQ (ignored, parseNamingPattern ("take_one_{rr}"));

    // Matching is case-sensitive.
    EXPECT_EQ (parseNamingLayout (takeOne, "TAKE_ONE{rr}"), parseNamingPattern ("TAKE_ONE{rr}"));

    // The first four would join to "take_one" and match, so it is their version or root tag that
    // rejects them. Accepting one would show as a single item instead of the three of the plain
    // split.
    const char* invalid[] = {
        "<NAMING_LAYOUT version=\"2\"><ITEM raw=\"take_one\" token=\"0\"/></NAMING_LAYOUT>",
        "<NAMING_LAYOUT><ITEM raw=\"take_one\" token=\"0\"/></NAMING_LAYOUT>",
        "<NAMING_LAYOUT version=\"x1\"><ITEM raw=\"take_one\" token=\"0\"/></NAMING_LAYOUT>",
        "<OTHER version=\"1\"><ITEM raw=\"take_one\" token=\"0\"/></OTHER>",
        "take_one",
        "<NAMING_LAYOUT version=\"1\"><ITEM raw=\"\" token=\"0\"/><ITEM token=\"1\"/></NAMING_LAYOUT>",
        "   ",
    };
    for (const auto* layout : invalid)
        EXPECT_EQ (parseNamingLayout (layout, "take_one"), parseNamingPattern ("take_one")) << layout;

    // A layout whose every item is skipped is ignored with an empty pattern too.
    EXPECT_TRUE (parseNamingLayout ("<NAMING_LAYOUT version=\"1\"><ITEM raw=\"\"/></NAMING_LAYOUT>", "").empty());
}

TEST (NamingPattern, LayoutReadingIsLenientAboutCaseVersionTextAndTokenFlags)
{
    // Tags ignore case, the version reads its leading digits, empty items are skipped, token flags read their
    // first character, and a token's label comes from the palette or the token itself (never from the file).
    const juce::String layout = "<naming_layout version=\" 1abc\"><item raw=\"{rr:02}\" token=\" yes\"/>"
                                "<ITEM raw=\"\" token=\"1\"/><Item raw=\"{slot}\" token=\"True\"/>"
                                "<ITEM raw=\"{mix}\"/><ITEM raw=\"x\" token=\"0\"/><SKIP raw=\"q\"/></naming_layout>";
    // {mix} has no token flag and comes back as a literal. The plain split would make it a token,
    // so this result shows that the layout itself was used; counting the SKIP element's "q" would
    // have spoiled the match.
    const auto items = parseNamingLayout (layout, "{rr:02}{slot}{mix}x");
    EXPECT_EQ (items, (std::vector<NamingItem> { token ("{rr:02}", "RR01"), token ("{slot}", "SLOT"),
                                                 literal ("{mix}"), literal ("x") }))
        << describe (items);
}

TEST (NamingPattern, CustomTextCanNeverFormAToken)
{
    // Braces turn into square brackets, since "{take}" inside a pattern would be split off as a
    // token. Outer spaces are trimmed, inner ones stay.
    EXPECT_EQ (cleanCustomNamingText ("  {take}  "), "[take]");
    EXPECT_EQ (cleanCustomNamingText ("a}{b"), "a][b");
    EXPECT_EQ (cleanCustomNamingText ("    "), "");
    EXPECT_EQ (cleanCustomNamingText ("Room mic"), "Room mic");
}

TEST (NamingPattern, UniquenessRuleWarnsOnlyInTheAudioModes)
{
    struct Case
    {
        const char* pattern;
        bool unsafe;
    };
    // A pattern passes with an index, or with both a velocity and a round robin token; either of
    // the two alone would repeat names across the other. Token names are case-sensitive, so the
    // capital forms do not count.
    const Case cases[] = {
        { "{instrument}_{index:03}", false },
        { "{instrument}_{index}", false },
        { "{instrument}_{midi_velocity}_{rr}", false },
        { "{instrument}_{velocity:02}_{rr:02}", false },
        { "{instrument}_{velocity:02}", true },
        { "{instrument}_{rr:02}", true },
        { "{instrument}_{VELOCITY}_{RR}", true },
        { "{instrument}", true },
        { "", false }, // the mode's default
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (isNamingPatternUnsafe (c.pattern, rawFilesMode), c.unsafe) << c.pattern;
        EXPECT_EQ (isNamingPatternUnsafe (c.pattern, mixFilesMode), c.unsafe) << c.pattern;
        // Package modes never warn, even for "{instrument}" alone.
        EXPECT_FALSE (isNamingPatternUnsafe (c.pattern, dkiNameMode)) << c.pattern;
        EXPECT_FALSE (isNamingPatternUnsafe (c.pattern, dkmNameMode)) << c.pattern;
    }
}

TEST (NamingPattern, LayoutKeepsItsBoundariesThroughTheSettingsFile)
{
    // The settings file keeps a value that is XML as an element and gives it back without its declaration.
    const auto items = parseNamingLayout (createNamingLayoutXml ({ token ("{instrument}", "INSTRUMENT"), literal ("room_far"),
                                                                   literal ("-"), token ("{rr}", "RR1") }),
                                          "{instrument}room_far-{rr}");
    // The pattern and its layout are saved together, because the layout is usable only with the
    // pattern it was made from.
    vorel::saveExportNaming (joinNamingItems (items), createNamingLayoutXml (items));
    EXPECT_EQ (parseNamingLayout (vorel::loadExportNamingLayout(), vorel::loadExportNamingTemplate()), items);

    // A blank layout removes the key; the pattern then splits plainly.
    vorel::saveExportNaming ("{instrument}room_far-{rr}", "  ");
    EXPECT_TRUE (vorel::loadExportNamingLayout().isEmpty());
    // Without the layout, "room_far" falls apart: {instrument}, room, _, far, - and {rr} make six
    // items instead of four.
    EXPECT_EQ (parseNamingLayout (vorel::loadExportNamingLayout(), vorel::loadExportNamingTemplate()).size(), 6u);
    // Keeps the saved pattern from reaching tests that run later.
    vorel::settings::uiSettingsFile().deleteFile();
}
