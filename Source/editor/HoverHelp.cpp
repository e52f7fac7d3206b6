#include "editor/HoverHelp.h"

namespace vorel::ui
{
void HoverHelp::paint (juce::Graphics&) {}

void HoverHelp::updateHoverHelp (juce::Point<float>) {}
} // namespace vorel::ui
