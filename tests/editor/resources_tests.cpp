// The embedded artwork and typefaces, and the meter rules every level display shares.
#include "editor/EditorResources.h"
#include "editor/MeterStyle.h"

#include <gtest/gtest.h>

using namespace vorel::ui;

// Walks one row per resource: the data and the stored file name are looked up by identifier, and
// the SVG rows are also built as drawables, once by identifier and once by file name.
TEST (EmbeddedResources, EveryResourceResolvesByItsIdentifierAndFileName)
{
    struct Entry
    {
        const char* identifier;
        const char* file;
    };
    const Entry table[] = { { "vorel_svg", "vorel.svg" },
                            { "voreluixl_png", "vorel-ui-xl.png" },
                            { "iconimport_svg", "icon-import.svg" },
                            { "iconexport_svg", "icon-export.svg" },
                            { "iconsettings_svg", "icon-settings.svg" },
                            { "iconphase_svg", "icon-phase.svg" },
                            { "sourcelive_svg", "source-live.svg" },
                            { "sourcefile_svg", "source-file.svg" },
                            { "sourcevirtual_svg", "source-virtual.svg" },
                            { "sourcearrowleft_svg", "source-arrow-left.svg" },
                            { "sourcearrowright_svg", "source-arrow-right.svg" },
                            { "smiley_svg", "smiley.svg" },
                            { "talverlogo_svg", "talver-logo.svg" },
                            { "vorelflower_svg", "vorel-flower.svg" },
                            { "InterRegular_otf", "Inter-Regular.otf" },
                            { "InterBold_otf", "Inter-Bold.otf" } };
    for (const auto& e : table)
    {
        // Declared inside the loop so that each row starts from 0; a size left by the row before
        // could otherwise pass the check below.
        int size = 0;
        EXPECT_NE (getNamedResource (e.identifier, size), nullptr) << e.identifier;
        EXPECT_GT (size, 0) << e.identifier;
        ASSERT_NE (getNamedResourceOriginalFilename (e.identifier), nullptr) << e.identifier;
        EXPECT_STREQ (getNamedResourceOriginalFilename (e.identifier), e.file);
        if (juce::String (e.file).endsWith (".svg"))
        {
            EXPECT_NE (loadEmbeddedDrawable ({ e.identifier }), nullptr) << e.identifier;
            EXPECT_NE (loadEmbeddedDrawable ({ e.file }), nullptr) << e.file;
        }
    }
}

TEST (EmbeddedResources, LookupIsExactAndFallsThroughToTheNextName)
{
    // Starts at -1 so that the 0 expected after the failed lookup shows that the lookup wrote it.
    // The wanted name differs from InterBold_otf only in case.
    int size = -1;
    EXPECT_EQ (getNamedResource ("interbold_otf", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (getNamedResource ("", size), nullptr);
    EXPECT_EQ (getNamedResource (nullptr, size), nullptr);

    // The bold face is Debian's file, byte for byte.
    const juce::File debian ("/usr/share/fonts/opentype/inter/Inter-Bold.otf");
    // The test needs this font installed on the machine that runs it: for a file that isn't there,
    // getSize gives 0 and the load further down fails.
    auto* data = getNamedResource ("InterBold_otf", size);
    ASSERT_NE (data, nullptr);
    EXPECT_EQ ((juce::int64) size, debian.getSize());
    juce::MemoryBlock onDisk;
    ASSERT_TRUE (debian.loadFileAsData (onDisk));
    EXPECT_EQ (juce::MemoryBlock (data, (size_t) size), onDisk);

    EXPECT_NE (loadEmbeddedDrawable ({ "missing_svg", "missing.svg", "smiley_svg" }), nullptr);
    EXPECT_EQ (loadEmbeddedDrawable ({ "missing_svg" }), nullptr);
    // Either half of an empty input is enough for a null result: no pointer despite a length of
    // 10, or a valid pointer with a length of 0.
    EXPECT_EQ (createDrawableFromData (nullptr, 10), nullptr);
    EXPECT_EQ (createDrawableFromData ("x", 0), nullptr);

    // An SVG is no image: the background lookup skips it and takes the first name that decodes.
    const auto background = loadEmbeddedImage ({ "smiley_svg", "bg.png", "voreluixl_png" });
    // An assertion, since the width and height of an invalid image say nothing about the lookup.
    ASSERT_TRUE (background.isValid());
    EXPECT_EQ (background.getWidth(), 1400);
    EXPECT_EQ (background.getHeight(), 1146);
    EXPECT_FALSE (loadEmbeddedImage ({ "bg_png", "smiley_svg" }).isValid());
}

TEST (EmbeddedResources, InterIsTheFaceOfFontsWithoutAFamily)
{
    // Has to run before any font is compared, because the fonts below name no family and take
    // whatever default is in place.
    installDefaultTypeface();
    const auto& faces = getEmbeddedTypefaces();
    ASSERT_NE (faces.regular, nullptr);
    ASSERT_NE (faces.bold, nullptr);
    EXPECT_EQ (faces.regular->getName(), "Inter");
    // Typeface pointers compare by identity, so a font that drew with another object loaded from
    // the same file would fail here.
    EXPECT_EQ (juce::Font (12.0f).getTypefacePtr(), faces.regular);
    EXPECT_EQ (juce::Font (12.0f, juce::Font::bold).getTypefacePtr(), faces.bold);
    // A font that names another family keeps it.
    EXPECT_NE (juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.0f, 0).getTypefacePtr(), faces.regular);
    installDefaultTypeface(); // a second editor changes nothing
    EXPECT_EQ (juce::Font (12.0f).getTypefacePtr(), faces.regular);
}

TEST (MeterStyle, ColoursOfTheLevelRamp)
{
    struct Case
    {
        float db;
        juce::uint32 argb;
    };
    // The colour is flat up to -36 dB, and -61 gets the colour of -60. At 0 dB the ramp still ends
    // in orange, while 0.1 is already the full over colour: a jump, not a blend.
    const Case cases[] = { { -61.0f, 0xff44bf35 }, { -60.0f, 0xff44bf35 }, { -36.0f, 0xff44bf35 }, { -12.0f, 0xffc6bf3c },
                           { 0.0f, 0xffd88926 },   { 0.1f, 0xff9b292d },   { 40.0f, 0xff9b292d } };
    for (const auto& c : cases)
        EXPECT_EQ (meterColourForDb (c.db).getARGB(), c.argb) << c.db;
    // Between the stops the colour moves channel by channel.
    const auto midway = meterColourForDb (-24.0f);
    // -24 lies halfway between the stops at -36 (red 0x44) and -12 (red 0xc6). Only the bounds are
    // checked, so the exact interpolation stays free.
    EXPECT_GT (midway.getRed(), 0x44);
    EXPECT_LT (midway.getRed(), 0xc6);
    const auto warm = meterColourForDb (-6.0f);
    EXPECT_GT (warm.getRed(), 0xc6);
    EXPECT_LT (warm.getGreen(), 0xbf);
}

TEST (MeterStyle, TextsAndGains)
{
    struct Text
    {
        float db;
        const char* text;
    };
    // The sign comes from the value before rounding: 0.04 prints as +0.0, but 0.0 has no plus.
    // -18.25 is an exact tie and rounds away from zero to -18.3; values outside -60 to 12 print
    // the nearer limit.
    const Text texts[] = { { -75.0f, "-60.0" }, { -60.0f, "-60.0" }, { -18.25f, "-18.3" }, { -12.34f, "-12.3" }, { 0.0f, "0.0" },
                           { 0.04f, "+0.0" },   { 3.5f, "+3.5" },    { 12.0f, "+12.0" },  { 20.0f, "+12.0" } };
    for (const auto& t : texts)
        EXPECT_EQ (formatMeterDb (t.db), t.text) << t.db;
    // 0.25 is exact in binary, so this is a true tie; rounding half to even would give 0.2.
    EXPECT_EQ (formatOneDecimal (0.25), "0.3");
    EXPECT_EQ (formatOneDecimal (-0.05), "-0.1");

    EXPECT_EQ (gainToMeterDb (1.0f), 0.0f);
    EXPECT_EQ (gainToMeterDb (0.0f), -60.0f);
    EXPECT_EQ (gainToMeterDb (0.000001f), -60.0f);
    // Comparisons with NaN are false, so a plain clamp could hand it through; it has to come out
    // as the floor. The gain above, 0.000001, is -120 dB and lands there by clamping.
    EXPECT_EQ (gainToMeterDb (std::nanf ("")), -60.0f);
    EXPECT_EQ (gainToMeterDb (10.0f), 12.0f);
    EXPECT_NEAR (gainToMeterDb (0.5f), -6.0206f, 0.001f);
    EXPECT_EQ (clampMeterDb (-100.0f), -60.0f);
    EXPECT_EQ (clampMeterDb (30.0f), 12.0f);
}

TEST (MeterStyle, StarAndSlotColours)
{
    const auto star = createStarPath ({ 0.0f, 0.0f, 20.0f, 10.0f });
    // Outer radius 4.8 around (10, 5): the top point at y 0.2; ten points, one closed sub-path.
    const auto bounds = star.getBounds();
    EXPECT_NEAR (bounds.getY(), 5.0f - 4.8f, 1e-4f);
    EXPECT_NEAR (bounds.getCentreX(), 10.0f, 1e-4f);
    juce::Path::Iterator it (star);
    int points = 0;
    // Starts far beyond the star, so the loop's minimum is always a distance that was measured.
    float innerRadius = 100.0f;
    while (it.next())
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
        {
            ++points;
            innerRadius = juce::jmin (innerRadius, juce::Point<float> (it.x1, it.y1).getDistanceFrom ({ 10.0f, 5.0f }));
        }
    EXPECT_EQ (points, 10);
    // 2.16 is 0.45 times the outer radius of 4.8.
    EXPECT_NEAR (innerRadius, 2.16f, 1e-4f);

    EXPECT_EQ (slotColour (0).getARGB(), 0xffa83902u);
    EXPECT_EQ (slotColour (9).getARGB(), 0xffd45a32u);
    // Slots outside 0 to 9 take the colour of the nearer end instead of wrapping round: 12 gives
    // slot 9, not slot 2.
    EXPECT_EQ (slotColour (-3), slotColour (0));
    EXPECT_EQ (slotColour (12), slotColour (9));
}
