// The editor's side of the settings panel: opening it over the whole editor, what it reports back, and its
// deletion once it has closed.
#include "editor/VorelAudioProcessorEditor.h"

#include "editor/AboutOverlayComponent.h"
#include "settings/MinimalAudioSettingsComponent.h"

using vorel::settings::MinimalAudioSettingsComponent;

namespace
{
// Gives null both for no panel and for a component of another type.
MinimalAudioSettingsComponent* asSettingsPanel (juce::Component* c) { return dynamic_cast<MinimalAudioSettingsComponent*> (c); }
} // namespace

void VorelAudioProcessorEditor::openSettingsPanel()
{
    // There is at most one panel; a second request only brings it forward.
    if (settingsPanel != nullptr)
    {
        settingsPanel->toFront (true);
        return;
    }
    // Checked before anything is touched: without an available device host, the editor and its
    // About overlay stay as they are.
    auto host = vorel::settings::DeviceHost::standalone();
    if (! host.available())
        return;

    // The About overlay goes at once, without fading out.
    editorState.aboutOverlayRequested = false;
    editorState.aboutOverlayAlpha = 0.0f;
    aboutOverlay->setVisible (false);
    repaint();

    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
    // The panel reports back through three callbacks: apply processing, settings applied, and
    // closed. Each tests a SafePointer, so a late call does nothing once the editor is gone.
    auto panel = std::make_unique<MinimalAudioSettingsComponent> (
        std::move (host), session, editorState.selectedSlot,
        [safe] (std::function<void (bool, juce::String)> done) {
            // The wrapper bridges two signatures: the panel takes its message by value, the editor
            // passes a reference.
            if (safe != nullptr)
                safe->applyProcessingSettings ([done] (bool ok, const juce::String& message) {
                    if (done)
                        done (ok, message);
                });
        },
        [safe] {
            if (safe != nullptr)
                safe->onSettingsApplied();
        },
        [safe] (bool routingChanged) {
            if (safe != nullptr)
                safe->onSettingsPanelClosed (routingChanged);
        });
    settingsPanel = std::move (panel);
    addAndMakeVisible (*settingsPanel);
    settingsPanel->setBounds (getLocalBounds());
    settingsPanel->toFront (true);
    settingsPanel->grabKeyboardFocus();
    repaint();
}

void VorelAudioProcessorEditor::handleSettingsButton()
{
    // The SETTINGS control of an open panel does what its CANCEL does.
    if (auto* panel = asSettingsPanel (settingsPanel.get()))
    {
        // A closed panel still exists until its delayed deletion. A click in that gap does
        // nothing, rather than cancelling twice or opening another panel.
        if (! panel->isClosed())
            panel->cancelAndClose();
        return;
    }
    openSettingsPanel();
}

void VorelAudioProcessorEditor::onSettingsApplied()
{
    // The session already holds the new values, so the sliders follow without notifying; a
    // notification would feed the change back through their listeners.
    velocitySlider.setValue (session.getColumnCount(), juce::dontSendNotification);
    roundRobinSlider.setValue (session.getRowCount(), juce::dontSendNotification);
    // Limited to slots 0 to 9 before the session is told, so editor and session agree on a valid
    // slot.
    editorState.selectedSlot = juce::jlimit (0, 9, editorState.selectedSlot);
    session.setSelectedSlot (editorState.selectedSlot);
    editorState.hitHighlight = 1.0f;
    refreshControlsAndStatus();
    repaint();
}

void VorelAudioProcessorEditor::onSettingsPanelClosed (bool routingChanged)
{
    if (routingChanged)
        audioRouting->pendingRoutes().clearPending();
    // Called from inside one of the panel's own handlers: it goes once that has returned.
    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
    juce::MessageManager::callAsync ([safe] {
        if (safe == nullptr)
            return;
        // The panel goes before the focus is restored, so the keyboard returns to the editor and
        // not to a component about to disappear.
        safe->settingsPanel = nullptr;
        safe->repaint();
        safe->restoreKeyboardFocus();
    });
}

void VorelAudioProcessorEditor::applyProcessingSettings (std::function<void (bool, const juce::String&)> completion)
{
    // Runs the session's processing as a background job. The editor is updated first and the
    // caller told afterwards, so the completion finds the sliders and status already current.
    auto* p = &session;
    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
    runBackgroundOperation (
        "APPLYING SETTINGS",
        [p] (const OperationProgress& progress) { return p->applyProcessingSettings (progress); },
        [safe, completion] (bool ok, const juce::String& message) {
            if (safe != nullptr)
                safe->onProcessingSettingsApplied (ok, message);
            // Outside the editor check on purpose of order and lifetime: the caller gets its
            // result even if the editor has gone.
            if (completion)
                completion (ok, message);
        });
}

void VorelAudioProcessorEditor::onProcessingSettingsApplied (bool ok, const juce::String& message)
{
    // A failure shows its own message, or the general text when that is empty.
    editorState.statusText = ok ? juce::String ("PROCESSING APPLIED") : (message.isNotEmpty() ? message : juce::String ("PROCESSING FAILED"));
    if (ok)
    {
        // Only a successful run can have changed the grid, so after a failure the sliders are left
        // alone.
        velocitySlider.setValue (session.getColumnCount(), juce::dontSendNotification);
        roundRobinSlider.setValue (session.getRowCount(), juce::dontSendNotification);
        editorState.hitHighlight = 1.0f;
    }
    refreshControlsAndStatus();
    repaint();
}
