/*
 * Turns levels into what the meters show: a linear gain becomes a bounded decibel value, and a
 * decibel value becomes a colour or a text with one decimal. The remaining helpers supply a star
 * shape, slot colours, easing steps and alpha bytes for drawing. Nothing here keeps state between
 * calls, so the functions can be used in any order.
 */
#include "editor/MeterStyle.h"

#include <array>
#include <cmath>

namespace vorel::ui
{
float clampMeterDb (float db) { return juce::jlimit (-60.0f, 12.0f, db); }

float gainToMeterDb (float gain)
{
    // Written as a negated comparison so that NaN, which fails it, also ends here and log10 gets
    // only positive gains.
    if (! (gain > 0.000001f))
        return -60.0f;
    return clampMeterDb (20.0f * std::log10 (gain));
}

juce::Colour meterColourForDb (float db)
{
    const juce::Colour green (0xff44bf35), yellow (0xffc6bf3c), orange (0xffd88926), red (0xff9b292d);
    if (db < -60.0f)
        return green;
    db = juce::jmin (db, 12.0f);
    if (db > 0.0f)
        return red;
    // At -6 dB the fraction is (-6 + 12) / 12 = 0.5, halfway from yellow to orange.
    if (db >= -12.0f)
        return yellow.interpolatedWith (orange, (db + 12.0f) / 12.0f);
    if (db >= -36.0f)
        return green.interpolatedWith (yellow, (db + 36.0f) / 24.0f);
    return green;
}

juce::String formatOneDecimal (double value)
{
    // Rounding to whole tenths first lets a carry reach the integer part: 9.96 becomes 100 tenths
    // and so "10.0".
    const auto tenths = (long long) std::llround (std::abs (value) * 10.0);
    const juce::String text = juce::String (tenths / 10) + "." + juce::String (tenths % 10);
    return value < 0.0 ? "-" + text : text;
}

juce::String formatMeterDb (float db)
{
    if (db < -60.0f)
        return "-60.0";
    db = juce::jmin (db, 12.0f);
    const auto text = formatOneDecimal ((double) db);
    return db > 0.0f ? "+" + text : text;
}

juce::Path createStarPath (juce::Rectangle<float> area)
{
    const auto centre = area.getCentre();
    const float outer = 0.48f * juce::jmin (area.getWidth(), area.getHeight());
    const float inner = 0.45f * outer;
    juce::Path star;
    for (int i = 0; i < 10; ++i)
    {
        // Steps of 36 degrees starting straight up, since y grows downwards; even points lie on
        // the outer radius.
        const float angle = (float) i * juce::MathConstants<float>::pi / 5.0f - juce::MathConstants<float>::halfPi;
        const float r = (i % 2 == 0) ? outer : inner;
        const juce::Point<float> p (centre.x + r * std::cos (angle), centre.y + r * std::sin (angle));
        if (i == 0)
            star.startNewSubPath (p);
        else
            star.lineTo (p);
    }
    star.closeSubPath();
    return star;
}

juce::Colour slotColour (int slot)
{
    static constexpr std::array<juce::uint32, 10> palette { 0xffa83902, 0xffa87102, 0xffa2a802, 0xff00c179, 0xffef71ff,
                                                            0xff00a8c6, 0xff4c78ff, 0xff8e63ff, 0xffe04f78, 0xffd45a32 };
    return juce::Colour (palette[(size_t) juce::jlimit (0, 9, slot)]);
}

float approach (float v, float t, float rate, float snap)
{
    v += (t - v) * rate;
    // With the default snap of 0 this is never true, so v moves by the rate alone.
    if (std::abs (t - v) < snap)
        v = t;
    return v;
}

float smoothStep01 (float x)
{
    const float c = juce::jlimit (0.0f, 1.0f, x);
    return (3.0f - 2.0f * c) * c * c;
}

juce::uint8 alphaByte (float fraction)
{
    return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (fraction * 255.0f));
}
} // namespace vorel::ui
