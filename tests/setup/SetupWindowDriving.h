#pragma once

// Driving the virtual instrument setup overlay of the real application's window at 100 %: where its keys
// are, what a screenshot shows of them and of the editor's run overlay, and the stored settings it writes.
#include "setup/SamplingKeyboard.h"
#include "setup/VirtualInstrumentSetupComponent.h"

#include "TestPluginKeys.h"
#include "support/AppUnderTest.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>

namespace vorel::test
{
inline juce::Colour pixel (const juce::Image& image, juce::Point<int> p)
{
    return image.isValid() && image.getBounds().contains (p) ? image.getPixelAt (p.x, p.y) : juce::Colour();
}

inline bool near (juce::Colour a, juce::uint32 b, int tolerance = 10)
{
    const juce::Colour c (b);
    return std::abs (a.getRed() - c.getRed()) <= tolerance && std::abs (a.getGreen() - c.getGreen()) <= tolerance
           && std::abs (a.getBlue() - c.getBlue()) <= tolerance;
}

// The keys as the overlay lays them out, scrolled as it scrolls them after a detection.
struct KeyMap
{
    juce::MidiKeyboardState state;
    VirtualInstrumentSetupComponent::SamplingKeyboard keyboard { state, {} };
    juce::Rectangle<int> area;

    explicit KeyMap (juce::Rectangle<int> keyboardArea) : area (keyboardArea)
    {
        keyboard.setBounds (area.withZeroOrigin());
        keyboard.setUiScale (1.0f);
    }
    void scrollAsAfterDetection()
    {
        std::array<juce::uint8, 128> found {};
        for (const auto& k : vorel::testplugins::soundingKeys)
            found[(size_t) k.key] = 2;
        keyboard.setDetectionStates (found);
        keyboard.scrollToDetectedKeys();
    }
    static bool isBlack (int note) { return juce::MidiMessage::isMidiNoteBlack (note); }
    // Where a click selects (and on an included key auditions) the key, and where its colour is read: the
    // lower part of a white key below the black ones and above its label, the middle of a black key.
    juce::Point<int> point (int note) const
    {
        const auto r = keyboard.getRectangleForKey (note);
        const float y = isBlack (note) ? r.getCentreY() : r.getY() + r.getHeight() * 0.76f;
        return area.getPosition() + juce::Point<int> (juce::roundToInt (r.getCentreX()), juce::roundToInt (y));
    }
    // The diamond of a key with its own VV / RR map.
    juce::Point<int> markPoint (int note) const
    {
        const auto r = keyboard.getRectangleForKey (note);
        return area.getPosition() + juce::Point<int> (juce::roundToInt (r.getCentreX()), juce::roundToInt (r.getBottom() - 18.5f));
    }
    bool included (const juce::Image& image, int note) const
    {
        return near (pixel (image, point (note)), isBlack (note) ? 0xff9a2807 : 0xff681d06);
    }
    bool dark (const juce::Image& image, int note) const { return near (pixel (image, point (note)), 0xff080302); }
};

// A value of the interface settings the application stored.
inline juce::String uiValue (const AppUnderTest& app, const juce::String& key)
{
    const auto file = app.homeFolder().getChildFile (".config/Talver Sound/Vorel/Vorel UI.settings");
    juce::PropertiesFile::Options o;
    o.applicationName = file.getFileNameWithoutExtension();
    o.filenameSuffix = file.getFileExtension();
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    return juce::PropertiesFile (file, o).getValue (key);
}

// The editor's run overlay: the outline of its panel across the middle of the window, at its top and bottom.
inline bool runShown (const juce::Image& image)
{
    int n = 0, all = 0;
    for (const int y : { 220, 352 })
        for (int x = 160; x < 540; x += 2, ++all)
            n += near (pixel (image, { x, y }), 0xffa53801, 30) ? 1 : 0;
    return n * 10 >= all * 9 && pixel (image, { 300, 218 }).getBrightness() < 0.1f && pixel (image, { 300, 222 }).getBrightness() < 0.1f;
}
} // namespace vorel::test
