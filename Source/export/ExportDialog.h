#pragma once

#include "export/ExportOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

// The panel in which the user sets up an export: instrument and mix names, destination folder, formats,
// audio outputs, rate, bit depth and the DKM microphone setting, with a preview of the file names. It does
// not export: EXPORT hands the chosen options to onExport and CANCEL calls onCancel; the owner closes it.
// Laid over the owner's whole area, it darkens what lies below and takes every click.
namespace vorel::ui
{
class ExportDialog : public juce::Component
{
public:
    class Look : public juce::LookAndFeel_V4
    {
    public:
        Look();

        float scale = 1.0f;

        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool highlighted, bool down) override;
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                           int buttonW, int buttonH, juce::ComboBox&) override;
        juce::Font getComboBoxFont (juce::ComboBox&) override;
        juce::Font getPopupMenuFont() override;
    };

    using ExportCallback = std::function<void (exporting::Options)>;

    ExportDialog (exporting::Options options, bool unappliedEdits, bool matrixComplete, ExportCallback onExport,
                  std::function<void()> onCancel);
    ~ExportDialog() override;

    // The options as the controls show them; the templates are those the dialog was given.
    exporting::Options getOptions() const;
    // Recomputes what depends on the controls: enabled states, the note, the previews and their alpha.
    void refreshState();
    // The slot the previews name: its name ("TOP" when empty) and "SL" + (index + 1).
    void setPreviewSlot (const juce::String& slotName, int slotIndex);
    // BROWSE: the folder chooser (through the editor's chooser seam); a chosen folder becomes the destination
    // and is remembered as "lastExportFolder" at once.
    void browseForDestination();
    // EXPORT: the options (without DKI and DKM when packages cannot be made and audio only was chosen) to onExport.
    void exportClicked();
    // CANCEL (and Escape): onCancel.
    void cancelClicked();
    // The owner's word on why EXPORT did not start (another job runs); shown first in the note. Empty clears it.
    void setOwnerNotice (const juce::String& notice);

    // The example name of a template, sanitised, without extension; and the text of an audio preview row.
    juce::String makePreviewName (const juce::String& nameTemplate, bool mix) const;
    juce::String makeAudioPreviewText (const juce::String& nameTemplate, bool mix) const;

    // Why packages cannot be written on this installation (the package writer's key message), or empty.
    static juce::String readPackageKeyProblem();

    // The notes the dialog shows.
    static constexpr const char* unappliedEditsNote = "Unapplied edits are not exported. Apply edits/Dynamics first. ";
    static constexpr const char* incompleteMatrixNote = "Incomplete matrix: DKI/DKM cannot be exported.";
    static constexpr const char* relativeDestinationNote = "Choose the destination as a full folder path (BROWSE).";

    // Read-only access for the owner and tests.
    juce::TextEditor& getInstrumentEditor() noexcept { return instrumentEditor; }
    juce::TextEditor& getMixEditor() noexcept { return mixEditor; }
    juce::TextEditor& getDestinationEditor() noexcept { return destinationEditor; }
    juce::ToggleButton& getFormatToggle (int bitIndex) noexcept { return *formatToggles[(size_t) juce::jlimit (0, 3, bitIndex)]; }
    juce::ToggleButton& getRawToggle() noexcept { return rawToggle; }
    juce::ToggleButton& getMixToggle() noexcept { return mixToggle; }
    juce::ToggleButton& getAudioOnlyToggle() noexcept { return audioOnlyToggle; }
    juce::ComboBox& getSampleRateBox() noexcept { return sampleRateBox; }
    juce::ComboBox& getBitDepthBox() noexcept { return bitDepthBox; }
    juce::ComboBox& getDkmSettingsBox() noexcept { return dkmSettingsBox; }
    juce::TextButton& getBrowseButton() noexcept { return browseButton; }
    juce::TextButton& getExportButton() noexcept { return exportButton; }
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }
    const juce::Label& getNoteLabel() const noexcept { return noteLabel; }
    const juce::Label& getPreviewLabel (int row) const noexcept { return *previewLabels[(size_t) juce::jlimit (0, 3, row)]; }
    juce::Rectangle<int> getPanelBounds() const noexcept { return panelArea; }
    float getScale() const noexcept { return look.scale; }

    static constexpr std::array<double, 7> sampleRateChoices { 0.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    bool packagesChosen (const exporting::Options&) const;
    bool packagesBlocked (const exporting::Options&) const;

    Look look;
    const juce::Colour accentColour { 0xffd5bf7a };
    exporting::Options options;
    bool matrixComplete = false;
    ExportCallback onExport;
    std::function<void()> onCancel;
    juce::String baseNote;
    juce::String packageKeyProblem;
    juce::String ownerNotice;

    juce::TextEditor instrumentEditor, mixEditor, destinationEditor;
    juce::Label rawPreviewLabel, mixPreviewLabel, dkiPreviewLabel, dkmPreviewLabel;
    juce::String previewSlotName { "TOP" }, previewSlotToken { "SL1" };
    juce::ToggleButton wavToggle { "WAV" }, aiffToggle { "AIFF" }, dkiToggle { "DKI" }, dkmToggle { "DKM" };
    juce::ToggleButton rawToggle { "RAW / INDIVIDUAL" }, mixToggle { "MIX" };
    juce::ToggleButton audioOnlyToggle { "Continue with audio only; omit DKI/DKM" };
    juce::ComboBox sampleRateBox, bitDepthBox, dkmSettingsBox;
    juce::TextButton browseButton { "BROWSE" }, exportButton { "EXPORT" }, cancelButton { "CANCEL" };
    juce::Label noteLabel;

    std::array<juce::ToggleButton*, 4> formatToggles { &wavToggle, &aiffToggle, &dkiToggle, &dkmToggle };
    std::array<juce::Label*, 4> previewLabels { &rawPreviewLabel, &mixPreviewLabel, &dkiPreviewLabel, &dkmPreviewLabel };

    // Kept by the layout for paint.
    juce::Rectangle<int> panelArea, titleArea;
    std::array<juce::Rectangle<int>, 8> fieldCaptionAreas;
    std::array<juce::Rectangle<int>, 3> headingAreas;
    std::array<juce::Rectangle<int>, 4> previewCaptionAreas;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExportDialog)
};
} // namespace vorel::ui
