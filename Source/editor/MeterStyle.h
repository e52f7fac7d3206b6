#pragma once

#include <juce_graphics/juce_graphics.h>

// Small drawing rules shared by every level meter and slot mark of the interface.
namespace vorel::ui
{
// Recurring colours of the interface (ARGB).
namespace colours
{
inline constexpr juce::uint32 gold = 0xffd9c186;         // accent
inline constexpr juce::uint32 activeGold = 0xffd5bf7a;
inline constexpr juce::uint32 blue = 0xff86c1d9;         // captions of buttons that are off
inline constexpr juce::uint32 cream = 0xfff6f1e2;        // body text
inline constexpr juce::uint32 orange = 0xffa53801;       // progress
inline constexpr juce::uint32 warningOrange = 0xffc44b08;
inline constexpr juce::uint32 buttonBase = 0xff020304;
inline constexpr juce::uint32 menuBackground = 0xff050604;
inline constexpr juce::uint32 valueBlue = 0xff0095bf;
inline constexpr juce::uint32 ember = 0xffa83902;        // the warm tint mixed into highlights
} // namespace colours

// Meters show -60 .. +12 dB.
float clampMeterDb (float db);
// A linear gain as meter dB: -60 for gains of 1e-6 or less (or NaN).
float gainToMeterDb (float gain);
// Green below -36 dB, green to yellow up to -12, yellow to orange up to 0, red above.
juce::Colour meterColourForDb (float db);
// One decimal, "+" above 0, "-60.0" below the floor, at most "+12.0".
juce::String formatMeterDb (float db);
// One decimal, halves rounded away from zero ("-18.3" for -18.25).
juce::String formatOneDecimal (double value);

// A five-pointed star filling the rectangle (the lead-slot mark).
juce::Path createStarPath (juce::Rectangle<float> area);

// The ten slot colours, slot 1 first; the index is clamped to 0..9.
juce::Colour slotColour (int slot);

// v moved toward t by the rate r, snapped to t once closer than snap.
float approach (float v, float t, float rate, float snap = 0.0f);
// (3 - 2c) c^2 with c = x clamped to 0..1.
float smoothStep01 (float x);
// An alpha fraction as an 8-bit alpha: rounded and limited to 0..255.
juce::uint8 alphaByte (float fraction);
} // namespace vorel::ui
