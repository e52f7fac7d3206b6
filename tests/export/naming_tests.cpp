/*
 * Checks how export names are built, from the small text helpers up to full template expansion.
 * Sanitising comes first because the later results depend on it: a sample name is expanded from a
 * NamingContext plus per-sample arguments and then sanitised as a whole, while a package name
 * sanitises the values it inserts. The rate, peak and layer velocity helpers are tested alone, and
 * texts in their formats turn up again inside expanded names. The tests share nothing but the
 * small builders in the unnamed namespace, so they can run in any order.
 */
#include "export/ExportNaming.h"

#include <gtest/gtest.h>

using namespace vorel::exporting;

namespace
{
struct SanitiseCase
{
    const char* input;
    const char* expected;
};

juce::String repeated (const char* text, int times)
{
    juce::String s;
    for (int i = 0; i < times; ++i)
        s << text;
    return s;
}

// The layer count matters to {midi_velocity}: with the default 4 layers, layer index 2 gives 95.
NamingContext context (const juce::String& tmpl, const juce::String& instrument = "Kit", int layers = 4)
{
    NamingContext c;
    c.layerCount = layers;
    c.namingTemplate = tmpl;
    c.instrument = instrument;
    c.date = "2026-12-21";
    c.mode = "LIVE";
    return c;
}
} // namespace

TEST (ExportNaming, SanitiseFileNameFollowsWindowsRules)
{
    // Trimming happens before unwanted characters are dropped, so "@ Kick" keeps the space behind
    // the "@". Path characters and control codes turn into "_", while "#", ",", "@", ";" and "^"
    // vanish. A device name is compared up to the dot, so "Aux.wav" gets a prefix but "LPT9 room"
    // does not. The literal with \x7f is split because the hex escape would otherwise swallow the
    // "b" that follows.
    const SanitiseCase cases[] = {
        { "  Snare: top/bottom?  ", "Snare_ top_bottom_" },
        { "Kick #1, @room; take^2", "Kick 1 room take2" },
        { "a<b>c\\d|e*f\"g", "a_b_c_d_e_f_g" },
        { "Take...", "Take" },
        { "Take . . ", "Take" },
        { "...", "" },
        { "   ", "" },
        { "@ Kick", " Kick" },
        { "con", "_con" },
        { "Aux.wav", "_Aux.wav" },
        { "com1", "_com1" },
        { "nul.txt", "_nul.txt" },
        { "LPT9 room", "LPT9 room" },
        { "COM0", "COM0" },
        { "COM10", "COM10" },
        { "{slot}", "{slot}" },
        { "Tab\there\nline", "Tab_here_line" },
        { "a\x7f" "b\xc2\x85" "c", "a_b_c" },
        { "Überkick ✓", "Überkick ✓" },
    };

    // Both sides go through fromUTF8 because the table holds UTF-8 bytes, which the plain
    // juce::String constructor does not decode.
    for (const auto& c : cases)
        EXPECT_EQ (sanitiseFileName (juce::String::fromUTF8 (c.input)), juce::String::fromUTF8 (c.expected))
            << "input: " << c.input;
}

TEST (ExportNaming, SanitiseFileNameCutsLongNamesKeepingTheExtension)
{
    // 136 letters plus ".wav" make 140 characters. The cut to 128 takes the surplus 12 from the
    // stem, which leaves 124 + 4.
    const auto withExtension = repeated ("a", 136) + ".wav";
    ASSERT_EQ (withExtension.length(), 140);
    const auto cut = sanitiseFileName (withExtension);
    EXPECT_EQ (cut.length(), 128);
    EXPECT_TRUE (cut.endsWith (".wav"));
    EXPECT_EQ (cut, repeated ("a", 124) + ".wav");

    // The part after this dot is 138 characters, longer than the whole limit, so it cannot be kept
    // and the name is simply cut at 128.
    const auto dotEarly = "x." + repeated ("b", 138);
    EXPECT_EQ (sanitiseFileName (dotEarly), dotEarly.substring (0, 128));

    // Lengths count characters, not bytes.
    juce::String accented;
    // 140 two-byte letters are 280 bytes. A limit of 128 bytes would leave 64 letters.
    for (int i = 0; i < 140; ++i)
        accented << juce::String::fromUTF8 ("\xc3\xa9");
    EXPECT_EQ (sanitiseFileName (accented).length(), 128);
}

TEST (ExportNaming, ExpandPackageNameTemplate)
{
    struct Case
    {
        const char* tmpl;
        const char* instrument;
        const char* mix;
        const char* expected;
    };
    // An empty mix takes the neighbouring "_" with it, on either side, but not a space:
    // "{instrument} {mix}" gives "Kit ", which also shows that the finished name is not trimmed.
    // Values are sanitised before insertion, so " My:Kit " becomes "My_Kit" in both places. {rr}
    // is not a package token and stays as typed.
    const Case cases[] = {
        { "{instrument}_{mix}", "Kit", "", "Kit" },
        { "{mix}_{instrument}", "Kit", "", "Kit" },
        { "{instrument} {mix}", "Kit", "", "Kit " },
        { "{instrument}_{mix}", "Kit", "Room", "Kit_Room" },
        { "{instrument}_{rr}", "Kit", "", "Kit_{rr}" },
        { "{instrument}-{instrument}", " My:Kit ", "", "My_Kit-My_Kit" },
        { "{mix}", "Kit", "a/b", "a_b" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (expandPackageNameTemplate (c.tmpl, c.instrument, c.mix), juce::String (c.expected)) << c.tmpl;
}

TEST (ExportNaming, MidiVelocityOfLayers)
{
    // The values follow 127 * (v + 1) / layers, rounded to the nearest integer with halves up:
    // 31.75 gives 32, 63.5 gives 64 and 95.25 gives 95.
    const int four[] = { 32, 64, 95, 127 };
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ (midiVelocityForLayer (v, 4), four[v]);

    const int twelve[] = { 11, 21, 32, 42, 53, 64, 74, 85, 95, 106, 116, 127 };
    for (int v = 0; v < 12; ++v)
        EXPECT_EQ (midiVelocityForLayer (v, 12), twelve[v]);

    EXPECT_EQ (midiVelocityForLayer (0, 1), 127);
    EXPECT_EQ (midiVelocityForLayer (20, 4), 127);  // clamped to the top layer
    // A negative index is clamped to layer 0, and 127 / 4 rounds to 32.
    EXPECT_EQ (midiVelocityForLayer (-3, 4), 32);
}

TEST (ExportNaming, RateAndPeakTexts)
{
    EXPECT_EQ (formatSampleRateToken (48000.0), "48kHz");
    EXPECT_EQ (formatSampleRateToken (44100.0), "44.1kHz");
    EXPECT_EQ (formatSampleRateToken (176400.0), "176.4kHz");
    // A tiny error next to a whole kHz value must not bring in a decimal.
    EXPECT_EQ (formatSampleRateToken (96000.00005), "96kHz");
    EXPECT_EQ (formatSampleRateToken (22050.0), "22.1kHz");  // halves away from zero

    EXPECT_EQ (formatPeakToken (-4.2f), "-4.2dB");
    EXPECT_EQ (formatPeakToken (0.3f), "+0.3dB");
    EXPECT_EQ (formatPeakToken (0.0f), "0.0dB");
    EXPECT_EQ (formatPeakToken (-100.0f), "-100.0dB");
    // -18.25 is exact in binary, so this is a true tie. Rounding halves to even would print -18.2.
    EXPECT_EQ (formatPeakToken (-18.25f), "-18.3dB");
}

TEST (ExportNaming, ExpandNamingTokensFillsEveryToken)
{
    // Layer and rr arrive zero-based and print one-based: 0 becomes V01 and 2 becomes RR03.
    const auto defaultTemplate = context ("{instrument}_{slot_name}_{velocity:02}_{rr:02}");
    EXPECT_EQ (expandNamingTokens (defaultTemplate, 0, 2, "TOP", "SL1", false, "MONO", -3.0f, 1, 48000.0),
               "Kit_TOP_V01_RR03");

    // Layer index 2 of 4 prints V3 and velocity 95, while the index argument 7 is not shifted. The
    // "|" separators come out as "_" because sanitising runs after expansion.
    const auto all = context ("{instrument}|{slot_name}|{slot}|{velocity}|{velocity:02}|{midi_velocity}|{rr}|{rr:02}|"
                              "{index}|{index:03}|{sample_rate}|{peak}|{date}|{channel_format}|{mode}|{lead}");
    EXPECT_EQ (expandNamingTokens (all, 2, 9, "OH", "SL3", true, "STEREO", -4.25f, 7, 44100.0),
               "Kit_OH_SL3_V3_V03_95_RR10_RR10_7_007_44.1kHz_-4.3dB_2026-12-21_STEREO_LIVE_LEAD");

    EXPECT_EQ (expandNamingTokens (context ("{lead}{slot}"), 0, 0, "MIX", "MIX", false, "MONO", 0.0f, 1, 48000.0),
               "MIX");
    // The width in ":03" is a minimum, so four digits are not cut.
    EXPECT_EQ (expandNamingTokens (context ("{index:03}"), 0, 0, "a", "SL1", false, "MONO", 0.0f, 1234, 48000.0),
               "1234");
}

// In the nested case the instrument "A{rr}" is inserted first and its {rr} is then filled with
// RR1, so the name begins "ARR1".
TEST (ExportNaming, ExpandNamingTokensEdgeCases)
{
    // Nothing left after sanitising: instrument, "_" and a three-digit index.
    EXPECT_EQ (expandNamingTokens (context ("###"), 0, 0, "TOP", "SL1", false, "MONO", 0.0f, 7, 48000.0), "Kit_007");
    // {lead} is empty when the flag is false, so the fallback name applies and 12 is padded to
    // 012.
    EXPECT_EQ (expandNamingTokens (context ("{lead}"), 0, 0, "TOP", "SL1", false, "MONO", 0.0f, 12, 48000.0),
               "Kit_012");

    // A later token inside an earlier value is expanded again.
    EXPECT_TRUE (expandNamingTokens (context ("{instrument}_{slot_name}_{velocity:02}_{rr:02}", "A{rr}"), 0, 0, "TOP",
                                     "SL1", false, "MONO", 0.0f, 1, 48000.0)
                     .startsWith ("ARR1"));

    // Other letter cases and unknown words stay, braces included.
    EXPECT_EQ (expandNamingTokens (context ("{Instrument}_{take}_{rr}"), 0, 1, "TOP", "SL1", false, "MONO", 0.0f, 1,
                                   48000.0),
               "{Instrument}_{take}_RR2");

    // The result is sanitised as a whole.
    EXPECT_EQ (expandNamingTokens (context ("{slot_name}: {peak}?"), 0, 0, "TOP", "SL1", false, "MONO", 1.5f, 1,
                                   48000.0),
               "TOP_ +1.5dB_");
}
