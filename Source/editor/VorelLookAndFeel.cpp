/*
 * Supplies the editor's embedded regular and bold typefaces and a window background colour to
 * JUCE, whose font lookups pass through getTypefaceForFont and are answered by weight alone.
 */
#include "editor/VorelLookAndFeel.h"

#include <BinaryData.h>

namespace vorel::ui
{
juce::Typeface::Ptr interRegular()
{
    // The function-local static builds the face on the first call, and later calls hand back the
    // same one.
    static auto face = juce::Typeface::createSystemTypefaceFor (VorelBinaryData::InterRegular_otf,
                                                                (size_t) VorelBinaryData::InterRegular_otfSize);
    return face;
}

juce::Typeface::Ptr interBold()
{
    static auto face = juce::Typeface::createSystemTypefaceFor (VorelBinaryData::InterBold_otf,
                                                                (size_t) VorelBinaryData::InterBold_otfSize);
    return face;
}

VorelLookAndFeel::VorelLookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff15171b));
}

juce::Typeface::Ptr VorelLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    return font.isBold() ? interBold() : interRegular();
}
} // namespace vorel::ui
