#include "editor/matrix/MatrixGridPanel.h"

#include "editor/MeterStyle.h"
#include "editor/VorelAudioProcessorEditor.h"

namespace vorel::ui
{
void MatrixGridPanel::paint (juce::Graphics& g)
{
    // The grid's frame until the cells are drawn here.
    g.setColour (juce::Colour (colours::gold).withAlpha (0.16f));
    g.drawRoundedRectangle (editor.getLayout().grid.toFloat().reduced (0.5f), 3.0f, 1.0f);
}
} // namespace vorel::ui
