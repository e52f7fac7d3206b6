#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorel::ui
{
// The embedded Inter faces (JUCE 7 cannot register in-memory fonts by family name).
juce::Typeface::Ptr interRegular();
juce::Typeface::Ptr interBold();

class VorelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VorelLookAndFeel();
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;
};
} // namespace vorel::ui
