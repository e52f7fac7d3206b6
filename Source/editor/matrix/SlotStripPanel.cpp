#include "editor/matrix/SlotStripPanel.h"

#include "editor/EditorServices.h"
#include "editor/VorelAudioProcessorEditor.h"

namespace vorel::ui
{
void SlotStripPanel::paint (juce::Graphics& g)
{
    // The tabs' frames in their slot colours until the strip is drawn here.
    const auto& areas = editor.getLayout().slots;
    for (int slot = 0; slot < 10; ++slot)
    {
        const auto tab = areas.tabs[(size_t) slot];
        if (tab.isEmpty())
            continue;
        const bool selected = slot == editor.state().selectedSlot;
        g.setColour (VorelAudioProcessorEditor::getSlotColour (slot).withAlpha (selected ? 0.55f : 0.22f));
        g.drawRoundedRectangle (tab.toFloat().reduced (0.5f), 3.0f, 1.0f);
    }
}

void SlotStripPanel::selectSlot (int slot, bool showBank)
{
    auto& s = editor.state();
    slot = juce::jlimit (0, 9, slot);
    if (showBank && slot / 5 != s.slotBank)
    {
        s.slotBank = slot / 5;
        editor.resized();
    }
    if (slot == s.selectedSlot)
        return;
    s.previousSlot = s.selectedSlot;
    s.selectedSlot = slot;
    s.slotSwitchProgress = 0.0f;
    s.slotSwitchStartMs = nowMs();
    editor.getSession().setSelectedSlot (slot);
    editor.repaint();
}

void SlotStripPanel::refreshSlotNameEditor() {}
} // namespace vorel::ui
