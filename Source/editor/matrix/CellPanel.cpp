#include "editor/matrix/CellPanel.h"

#include "editor/MeterStyle.h"
#include "editor/VorelAudioProcessorEditor.h"

namespace vorel::ui
{
void CellPanel::paint (juce::Graphics& g)
{
    // The panel's frame until its views are drawn here.
    const auto area = editor.getLayout().infoPanel;
    if (area.isEmpty())
        return;
    g.setColour (juce::Colour (colours::gold).withAlpha (0.16f));
    g.drawRoundedRectangle (area.toFloat().reduced (0.5f), 3.0f, 1.0f);
}

void CellPanel::cancelWaveformValueEdit()
{
    editor.waveformValueEditor.setVisible (false);
}
} // namespace vorel::ui
