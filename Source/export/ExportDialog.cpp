/*
 * Shows the export form and turns its controls into an exporting::Options value. The constructor
 * fills the controls from the options it is given; later edits run refreshState, which reads the
 * form back through getOptions and derives the note, the previews and whether EXPORT is enabled.
 * resized computes the scale and the caption areas that paint and the look then use, so layout has
 * to come before drawing. EXPORT and CANCEL end in callbacks from which the owner may delete the
 * dialog.
 */
#include "export/ExportDialog.h"

#include "editor/EditorServices.h"
#include "export/ExportNaming.h"
#include "export/PackageKey.h"

#include <sodium.h>

namespace vorel::ui
{
namespace
{
constexpr juce::uint32 accent = 0xffd5bf7a;
constexpr juce::uint32 fieldBackground = 0xff080b08;
constexpr juce::uint32 panelColour = 0xff151714;
constexpr juce::uint32 cream = 0xfff6f1e2;
constexpr juce::uint32 warning = 0xffffa05c;

// The dialog size at which the scale is 1. resized compares the real size with it, and the other
// measures in the layout and drawing code are multiplied by that scale.
constexpr float designWidth = 700.0f, designHeight = 566.0f;

// paint draws these by index into the areas that resized fills row by row, so the order here must
// match the order of the fieldRow calls there.
const char* const fieldCaptions[] = { "Instrument name", "Mix name", "Folder", "Formats",
                                      "Audio output", "Sample rate", "Bit depth", "DKM settings" };
// Matched by index to the three heading rows in resized.
const char* const headingCaptions[] = { "DESTINATION", "EXPORT OPTIONS", "FILE NAMES PREVIEW" };
// The index is the one resized passes to previewRow: 0 for RAW up to 3 for DKM.
const char* const previewCaptions[] = { "RAW", "MIX", "DKI", "DKM" };

// The example values of the preview, one decimal for a chosen rate ("44.1kHz", "48.0kHz").
juce::String previewRateText (double rate)
{
    // Without a positive rate there is no number to print, so a fixed example stands in.
    if (rate <= 0.0)
        return "48kHz";
    return juce::String (rate / 1000.0, 1) + "kHz";
}

// refreshState ends in resized, so the fonts are looked at on each keystroke in a name field.
// Comparing first keeps an unchanged font from causing more work.
void setFontIfChanged (juce::Label& label, const juce::Font& font)
{
    if (label.getFont() != font)
        label.setFont (font);
}

void setEditorFontIfChanged (juce::TextEditor& editor, const juce::Font& font, int leftIndent, int topIndent)
{
    if (editor.getFont() != font)
    {
        // setFont affects text inserted from now on; applyFontToAllText restyles what is already
        // in the editor. Both are needed when the scale changes.
        editor.setFont (font);
        editor.applyFontToAllText (font);
    }
    if (editor.getLeftIndent() != leftIndent || editor.getTopIndent() != topIndent)
        editor.setIndents (leftIndent, topIndent);
}
} // namespace

//==============================================================================
ExportDialog::Look::Look()
{
    // Colours set here are defaults for controls using this look. A colour set on the control
    // itself, as the constructor does for toggles and buttons, takes precedence.
    const juce::Colour gold (accent);
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (fieldBackground));
    setColour (juce::TextEditor::textColourId, juce::Colour (cream));
    setColour (juce::TextEditor::outlineColourId, gold.withAlpha (0.5f));
    setColour (juce::TextEditor::focusedOutlineColourId, gold);
    setColour (juce::TextEditor::highlightColourId, gold.withAlpha (0.3f));
    setColour (juce::CaretComponent::caretColourId, juce::Colour (cream));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (fieldBackground));
    setColour (juce::ComboBox::textColourId, gold);
    setColour (juce::ComboBox::outlineColourId, gold.withAlpha (0.5f));
    setColour (juce::ComboBox::arrowColourId, gold);
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (panelColour));
    setColour (juce::PopupMenu::textColourId, gold);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, gold.withAlpha (0.18f));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (cream));
}

void ExportDialog::Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                               bool highlighted, bool down)
{
    const juce::Colour gold (accent);
    // The outline is stroked centred on its path, so the area shrinks by half the line width to
    // keep the stroke inside the button. At scale 2 the line is 2 pixels wide and the area is
    // inset by 1.
    const auto area = button.getLocalBounds().toFloat().reduced (scale / 2.0f);
    const float corner = 3.0f * scale;
    g.setColour (backgroundColour);
    g.fillRoundedRectangle (area, corner);
    if (down || highlighted)
    {
        // Pressed wins over hovered. The tint lies over the background already filled, so the base
        // colour still shows through.
        g.setColour (gold.withAlpha (down ? 0.14f : 0.07f));
        g.fillRoundedRectangle (area, corner);
    }
    g.setColour (gold.withAlpha (button.isEnabled() ? 0.6f : 0.25f));
    g.drawRoundedRectangle (area, corner, scale);
}

juce::Font ExportDialog::Look::getTextButtonFont (juce::TextButton&, int)
{
    // Read from the current scale at each call, so button text follows a resize without being set
    // again.
    return juce::Font (11.0f * scale, juce::Font::bold);
}

void ExportDialog::Look::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const float s = scale;
    const auto colour = button.findColour (juce::ToggleButton::textColourId);
    const float alpha = button.isEnabled() ? 1.0f : 0.4f;
    const float side = 11.0f * s;
    // The box is centred in a column 18 units wide, and the text starts after that column. At
    // scale 1 a toggle 19 pixels high puts its 11 pixel box at x 3.5 and y 4. A narrower button
    // shrinks the column, not the box.
    const float column = juce::jmin ((float) button.getWidth(), 18.0f * s);
    const juce::Rectangle<float> box ((column - side) / 2.0f, ((float) button.getHeight() - side) / 2.0f, side, side);

    g.setColour (colour.withMultipliedAlpha (alpha));
    g.drawRoundedRectangle (box, 2.0f * s, s);
    if (button.getToggleState())
    {
        juce::Path tick;
        // The three points are offsets inside the 11 unit box: down from the left to the low point
        // at 4.5, 9, then up to the right.
        tick.startNewSubPath (box.getX() + 2.0f * s, box.getY() + 5.5f * s);
        tick.lineTo (box.getX() + 4.5f * s, box.getY() + 9.0f * s);
        tick.lineTo (box.getX() + 9.0f * s, box.getY() + 2.0f * s);
        g.setColour (button.findColour (juce::ToggleButton::tickColourId).withMultipliedAlpha (alpha));
        g.strokePath (tick, juce::PathStrokeType (s));
    }

    g.setColour (colour.withMultipliedAlpha (alpha));
    g.setFont (juce::Font (11.0f * s));
    const auto textArea = button.getLocalBounds().toFloat().withTrimmedLeft (column);
    // One line, squeezed to no less than 80 percent of its width before it is shortened.
    g.drawFittedText (button.getButtonText(), textArea.toNearestInt(), juce::Justification::centredLeft, 1, 0.8f);
}

void ExportDialog::Look::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const juce::Colour gold (accent);
    const float s = scale;
    const bool enabled = box.isEnabled();
    const auto area = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height).reduced (s / 2.0f);
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (area, 2.0f * s);
    g.setColour (gold.withAlpha (enabled ? 0.55f : 0.25f));
    g.drawRoundedRectangle (area, 2.0f * s, s);

    // The tip is the lowest point of the arrow. With the base 5 units above it, the triangle
    // reaches from 2 units above the middle of the box to 3 below.
    const float tipX = (float) width - 12.0f * s, tipY = (float) height / 2.0f + 3.0f * s;
    juce::Path arrow;
    arrow.addTriangle (tipX - 4.0f * s, tipY - 5.0f * s, tipX + 4.0f * s, tipY - 5.0f * s, tipX, tipY);
    g.setColour (gold.withAlpha (enabled ? 1.0f : 0.35f));
    g.fillPath (arrow);
}

juce::Font ExportDialog::Look::getComboBoxFont (juce::ComboBox&) { return juce::Font (11.0f * scale); }

juce::Font ExportDialog::Look::getPopupMenuFont() { return juce::Font (11.0f * scale); }

//==============================================================================
juce::String ExportDialog::readPackageKeyProblem()
{
    // The key is loaded just to learn whether loading works. An empty result means it does;
    // otherwise the exception's message becomes the problem text that refreshState shows.
    try
    {
        talver::dki::WrappingKey key {};
        exporting::loadPackageWrappingKey (exporting::packageKeyId, key);
        // Wipes the key from the stack. Unlike a plain memset, sodium_memzero is not removed by
        // the optimiser when the buffer is no longer read.
        sodium_memzero (key.data(), key.size());
        return {};
    }
    catch (const std::exception& e)
    {
        return juce::String (e.what());
    }
}

ExportDialog::ExportDialog (exporting::Options o, bool unappliedEdits, bool complete, ExportCallback exportCallback,
                            std::function<void()> cancelCallback)
    : options (std::move (o)),
      matrixComplete (complete),
      onExport (std::move (exportCallback)),
      onCancel (std::move (cancelCallback))
{
    // 1. Look and colours
    setLookAndFeel (&look);
    // Lets the dialog itself take the keyboard focus, so that keyPressed can see Escape when no
    // text field is active.
    setWantsKeyboardFocus (true);
    const juce::Colour gold = accentColour;

    // 2. Text fields
    for (auto* editor : { &instrumentEditor, &mixEditor, &destinationEditor })
    {
        editor->setInputRestrictions (400);
        editor->setMultiLine (false);
        editor->setScrollbarsShown (false);
        editor->setJustification (juce::Justification::centredLeft);
        editor->onTextChange = [this] { refreshState(); };
        addAndMakeVisible (*editor);
    }

    // 3. Toggles, buttons, boxes, note and previews
    for (auto* toggle : { &wavToggle, &aiffToggle, &dkiToggle, &dkmToggle, &rawToggle, &mixToggle, &audioOnlyToggle })
    {
        toggle->setColour (juce::ToggleButton::textColourId, gold);
        toggle->setColour (juce::ToggleButton::tickColourId, gold);
        toggle->setClickingTogglesState (true);
        toggle->onClick = [this] { refreshState(); };
        addAndMakeVisible (*toggle);
    }
    // addAndMakeVisible has just shown it along with the others. refreshState makes it visible
    // again while packages are chosen but blocked.
    audioOnlyToggle.setVisible (false);
    for (auto* button : { &browseButton, &exportButton, &cancelButton })
    {
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (panelColour));
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (panelColour));
        button->setColour (juce::TextButton::textColourOffId, gold);
        button->setColour (juce::TextButton::textColourOnId, gold);
        addAndMakeVisible (*button);
    }
    for (auto* box : { &sampleRateBox, &bitDepthBox, &dkmSettingsBox })
        addAndMakeVisible (*box);
    noteLabel.setColour (juce::Label::textColourId, juce::Colour (warning));
    noteLabel.setJustificationType (juce::Justification::centredLeft);
    // The note keeps its full letter width, while the preview labels below may be squeezed to 70
    // percent to fit long file names.
    noteLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (noteLabel);
    for (auto* label : previewLabels)
    {
        label->setEditable (false, false, false);
        label->setJustificationType (juce::Justification::topLeft);
        label->setColour (juce::Label::textColourId, juce::Colour (cream));
        label->setMinimumHorizontalScale (0.7f);
        // An empty border removes the label's default inset, so the text starts at the edge of its
        // bounds.
        label->setBorderSize ({});
        addAndMakeVisible (*label);
    }

    // 4. Names
    instrumentEditor.setText (options.instrument, juce::dontSendNotification);
    // The starting values are set without notification, because the change handlers are already
    // attached and would run refreshState on a half-filled form. The constructor refreshes once at
    // its end.
    mixEditor.setText (options.mix, juce::dontSendNotification);

    // 5. Destination: an existing absolute folder, else the remembered export folder.
    const auto& wanted = options.destination;
    if (wanted.isEmpty() || ! juce::File::isAbsolutePath (wanted) || ! juce::File (wanted).isDirectory())
        options.destination = exporting::getRememberedFolder ("lastExportFolder");
    destinationEditor.setText (options.destination, juce::dontSendNotification);

    // 6. Formats and outputs
    for (int bit = 0; bit < 4; ++bit)
        formatToggles[(size_t) bit]->setToggleState ((options.formats & (1 << bit)) != 0, juce::dontSendNotification);
    rawToggle.setToggleState (options.raw, juce::dontSendNotification);
    mixToggle.setToggleState (options.mixed, juce::dontSendNotification);

    // 7. The three choices
    const char* rateNames[] = { "ORIGINAL", "44.1 kHz", "48 kHz", "88.2 kHz", "96 kHz", "176.4 kHz", "192 kHz" };
    // Item ids are the index plus 1, since a combo box uses 0 for no selection. A rate that
    // matches none of the choices leaves ORIGINAL selected.
    int rateId = 1;
    for (int i = 0; i < (int) sampleRateChoices.size(); ++i)
    {
        // rateNames is indexed along with sampleRateChoices, so the two lists must keep the same
        // order and length.
        sampleRateBox.addItem (rateNames[i], i + 1);
        if (sampleRateChoices[(size_t) i] == options.rate)
            rateId = i + 1;
    }
    sampleRateBox.setSelectedId (rateId, juce::dontSendNotification);
    // Here the id is the bit depth itself, so getOptions can store the selected id without a
    // lookup.
    bitDepthBox.addItem ("16 BIT", 16);
    bitDepthBox.addItem ("24 BIT", 24);
    bitDepthBox.addItem ("32 BIT WAV", 32);
    bitDepthBox.setSelectedId (options.bits, juce::dontSendNotification);
    // The bit depth decides whether the AIFF hint appears in the note.
    bitDepthBox.onChange = [this] { refreshState(); };
    // This box needs no change handler: nothing refreshState shows depends on the choice, and
    // getOptions reads it when the export starts.
    dkmSettingsBox.addItem ("CURRENT SETTINGS", 1);
    dkmSettingsBox.addItem ("DISCARD SETTINGS", 2);
    dkmSettingsBox.setSelectedId (options.discardDkm ? 2 : 1, juce::dontSendNotification);
    // The rate names the {sample_rate} example of the previews.
    sampleRateBox.onChange = [this] { refreshState(); };

    // 8. Notes
    baseNote = unappliedEdits ? juce::String (unappliedEditsNote) : juce::String();
    // Read once per dialog. A key that becomes available while the dialog is open is not noticed,
    // because later refreshes use this stored text.
    packageKeyProblem = readPackageKeyProblem();

    // 9. Actions. EXPORT and CANCEL act once the click has been handled: their owner deletes the dialog.
    browseButton.onClick = [this] { browseForDestination(); };
    auto afterTheClick = [this] (void (ExportDialog::*action)()) {
        return [this, action] {
            // The dialog may be gone by the time the posted message runs; the SafePointer is then
            // null and the action is dropped.
            juce::Component::SafePointer<ExportDialog> safe (this);
            juce::MessageManager::callAsync ([safe, action] {
                if (safe != nullptr)
                    (safe.getComponent()->*action)();
            });
        };
    };
    cancelButton.onClick = afterTheClick (&ExportDialog::cancelClicked);
    exportButton.onClick = afterTheClick (&ExportDialog::exportClicked);

    // 10. Tooltips, then the first refresh
    instrumentEditor.setTooltip ("Independent instrument name. Token: {instrument}.");
    mixEditor.setTooltip ("Optional mix name. Token: {mix}. This does not store or load mixer presets.");
    rawToggle.setTooltip ("Enabled slots separately; ignores output Gain, Mute, Polarity and Solo. Applied edits and Dynamics remain.");
    mixToggle.setTooltip ("Current Gain, Mute and Polarity. Solo is audition-only.");
    dkmSettingsBox.setTooltip ("Discard resets Gain to 0 dB, Mute off and Polarity normal; disabled slots stay excluded.");
    // The dialog has no size yet, so this sets the texts and enabled states but skips the layout.
    refreshState();
}

ExportDialog::~ExportDialog()
{
    // The look goes before the controls that use it.
    for (auto* child : getChildren())
        child->setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

//==============================================================================
exporting::Options ExportDialog::getOptions() const
{
    // Starting from a copy keeps the fields that have no control here, such as the four name
    // templates.
    auto o = options;
    o.instrument = instrumentEditor.getText().trim();
    o.mix = mixEditor.getText().trim();
    o.destination = destinationEditor.getText().trim();
    o.formats = 0;
    // Bit n belongs to formatToggles[n], as in the constructor. With toggles 0 and 2 on, the
    // result is 1 | 4 = 5.
    for (int bit = 0; bit < 4; ++bit)
        if (formatToggles[(size_t) bit]->getToggleState())
            o.formats |= 1 << bit;
    o.raw = rawToggle.getToggleState();
    o.mixed = mixToggle.getToggleState();
    o.discardDkm = dkmSettingsBox.getSelectedId() == 2;
    // Turns the id back into an index: id 3 gives index 2. With nothing selected the id is 0, and
    // the limit turns -1 into index 0.
    o.rate = sampleRateChoices[(size_t) juce::jlimit (0, 6, sampleRateBox.getSelectedId() - 1)];
    o.bits = bitDepthBox.getSelectedId();
    return o;
}

bool ExportDialog::packagesChosen (const exporting::Options& o) const
{
    return o.has (exporting::Options::dkiBit) || o.has (exporting::Options::dkmBit);
}

bool ExportDialog::packagesBlocked (const exporting::Options& o) const
{
    // Packages have two obstacles, an incomplete matrix or a key that cannot be loaded, and
    // neither matters until DKI or DKM is ticked.
    return packagesChosen (o) && (! matrixComplete || packageKeyProblem.isNotEmpty());
}

void ExportDialog::refreshState()
{
    // 1
    const auto o = getOptions();
    const bool audio = o.has (exporting::Options::wavBit) || o.has (exporting::Options::aiffBit);
    const bool blocked = packagesBlocked (o);

    // 2. The audio-only way out while packages cannot be made
    audioOnlyToggle.setVisible (blocked);
    // Without WAV or AIFF, dropping the packages would leave nothing to export, so the way out is
    // shown but cannot be ticked.
    audioOnlyToggle.setEnabled (audio);

    // 3
    // A destination is a full path: a relative one would land wherever the program happens to run.
    const bool relativeDestination = o.destination.isNotEmpty() && ! juce::File::isAbsolutePath (o.destination);
    // The name is tested after sanitising, so one of which nothing remains counts as missing. WAV
    // and AIFF need RAW or MIX, while packages alone do not. Example: WAV, DKI and RAW with an
    // incomplete matrix keep EXPORT disabled until the audio-only toggle is ticked.
    const bool canExport = exporting::sanitiseFileName (o.instrument).isNotEmpty() && o.destination.isNotEmpty()
                           && ! relativeDestination
                           && o.formats != 0 && ! (audio && ! o.raw && ! o.mixed)
                           && (! blocked || (audio && audioOnlyToggle.getToggleState()));
    exportButton.setEnabled (canExport);

    // 4
    dkmSettingsBox.setEnabled (dkmToggle.getToggleState());

    // 5. The note
    juce::String note;
    // The first matching case wins, so a relative destination hides a package problem until it is
    // corrected.
    if (relativeDestination)
        note = relativeDestinationNote;
    else if (blocked && ! matrixComplete)
        note = incompleteMatrixNote;
    else if (blocked)
        note = packageKeyProblem + ". DKI/DKM cannot be exported.";
    else
    {
        note = baseNote;
        // The hint starts with a space to separate it from the base note, which may be empty.
        if (aiffToggle.getToggleState() && bitDepthBox.getSelectedId() == 32)
            note << " AIFF uses 24 bit; DKI/DKM use 24 bit.";
    }
    // The owner's notice goes in front of whatever the form itself has to say. trim drops the
    // leading space of the AIFF hint, leaving the two spaces as the separator.
    if (ownerNotice.isNotEmpty())
        note = ownerNotice + (note.isNotEmpty() ? "  " + note.trim() : juce::String());
    noteLabel.setText (note, juce::dontSendNotification);

    // 6. Previews
    rawPreviewLabel.setText (makeAudioPreviewText (options.rawTemplate, false), juce::dontSendNotification);
    mixPreviewLabel.setText (makeAudioPreviewText (options.mixTemplate, true), juce::dontSendNotification);
    dkiPreviewLabel.setText (makePreviewName (options.dkiTemplate, false) + ".dki", juce::dontSendNotification);
    dkmPreviewLabel.setText (makePreviewName (options.dkmTemplate, false) + ".dkm", juce::dontSendNotification);

    // 7
    rawPreviewLabel.setAlpha (audio && o.raw ? 1.0f : 0.4f);
    // Outputs that are not chosen are dimmed rather than hidden, so their names can still be
    // checked.
    mixPreviewLabel.setAlpha (audio && o.mixed ? 1.0f : 0.4f);
    dkiPreviewLabel.setAlpha (o.has (exporting::Options::dkiBit) ? 1.0f : 0.4f);
    dkmPreviewLabel.setAlpha (o.has (exporting::Options::dkmBit) ? 1.0f : 0.4f);

    // 8
    if (getWidth() > 0)
        resized();
}

void ExportDialog::setPreviewSlot (const juce::String& slotName, int slotIndex)
{
    previewSlotName = slotName.isEmpty() ? juce::String ("TOP") : slotName;
    // The index counts from 0 and the token from 1: index 0 gives SL1.
    previewSlotToken = "SL" + juce::String (slotIndex + 1);
    refreshState();
}

void ExportDialog::setOwnerNotice (const juce::String& notice)
{
    // Stored rather than written to the label, because the next refreshState rebuilds the note and
    // would wipe it out.
    ownerNotice = notice;
    refreshState();
}

void ExportDialog::browseForDestination()
{
    const auto text = destinationEditor.getText().trim();
    // A relative or empty entry cannot tell the chooser where to open, so the remembered folder is
    // used.
    const auto start = text.isNotEmpty() && juce::File::isAbsolutePath (text)
                           ? juce::File (text)
                           : juce::File (exporting::getRememberedFolder ("lastExportFolder"));

    FileChoosers::Request request;
    request.title = "Choose or create export folder";
    request.initial = start;
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;

    // The callback must not touch the dialog if it was closed while the chooser was open.
    juce::Component::SafePointer<ExportDialog> safe (this);
    editorServices().files->choose (request, [safe] (const juce::Array<juce::File>& chosen) {
        if (safe == nullptr || chosen.isEmpty())
            return;
        const auto folder = chosen.getFirst();
        const auto path = folder.getFullPathName();
        if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
            return;
        // Sent with notification, unlike the starting text, so that refreshState runs and EXPORT
        // reacts to the new folder.
        safe->destinationEditor.setText (path, juce::sendNotification);
        // Within this dialog a folder is remembered when it is picked here, not when its path is
        // typed.
        exporting::setRememberedFolder ("lastExportFolder", folder);
    });
}

void ExportDialog::exportClicked()
{
    auto o = getOptions();
    // The toggle counts only while packages are blocked; a tick left over from an earlier state
    // does not strip them. With WAV and DKI chosen, the callback then receives WAV alone.
    if (packagesBlocked (o) && audioOnlyToggle.getToggleState())
        o.formats &= ~(exporting::Options::dkiBit | exporting::Options::dkmBit);
    // A copy: the owner may delete the dialog (and its members) from the callback.
    if (auto callback = onExport)
        callback (o);
}

void ExportDialog::cancelClicked()
{
    // Copied for the same reason as in exportClicked.
    if (auto callback = onCancel)
        callback();
}

juce::String ExportDialog::makePreviewName (const juce::String& nameTemplate, bool mix) const
{
    auto name = exporting::expandPackageNameTemplate (nameTemplate, instrumentEditor.getText().trim(), mixEditor.getText().trim());
    const auto rate = sampleRateChoices[(size_t) juce::jlimit (0, 6, sampleRateBox.getSelectedId() - 1)];
    // For a mix the slot tokens read MIX and the lead token disappears. The closing brace is part
    // of the token, so replacing {slot} cannot damage {slot_name}, nor {rr} damage {rr:02}.
    const std::pair<const char*, juce::String> examples[] = {
        { "{slot_name}", mix ? juce::String ("MIX") : previewSlotName },
        { "{slot}", mix ? juce::String ("MIX") : previewSlotToken },
        { "{velocity}", "V1" },
        { "{velocity:02}", "V01" },
        { "{midi_velocity}", "127" },
        { "{rr}", "RR1" },
        { "{rr:02}", "RR01" },
        { "{index}", "1" },
        { "{index:03}", "001" },
        { "{sample_rate}", previewRateText (rate) },
        { "{peak}", "-4.2dB" },
        { "{date}", juce::Time::getCurrentTime().formatted ("%Y-%m-%d") },
        { "{channel_format}", "STEREO" },
        { "{mode}", "LIVE" },
        { "{lead}", mix ? juce::String() : juce::String ("LEAD") },
    };
    for (const auto& [token, value] : examples)
        name = name.replace (token, value);
    // Cleaned last, so that characters brought in by the replaced values are covered too.
    return exporting::sanitiseFileName (name);
}

juce::String ExportDialog::makeAudioPreviewText (const juce::String& nameTemplate, bool mix) const
{
    const auto n = makePreviewName (nameTemplate, mix);
    const bool wav = wavToggle.getToggleState(), aiff = aiffToggle.getToggleState();
    if (wav && aiff)
        return n + ".wav\n" + n + ".aiff";
    // With neither audio format ticked the name still ends in .wav, so the dimmed preview keeps a
    // complete example.
    return n + (aiff ? ".aiff" : ".wav");
}

//==============================================================================
void ExportDialog::resized()
{
    // The tighter direction decides, so the panel keeps its proportions. At 1400 x 849 the ratios
    // are 2.0 by width and 1.5 by height, giving a scale of 1.5.
    const float s = juce::jlimit (0.5f, 2.0f, juce::jmin ((float) getHeight() / designHeight, (float) getWidth() / designWidth));
    auto r = [s] (float x) { return juce::roundToInt (x * s); };
    // Stored before the rest because paint and the look's drawing and font methods read it.
    look.scale = s;

    // 1. Panel and content
    panelArea = { (getWidth() - r (460)) / 2, (getHeight() - r (550)) / 2, r (460), r (550) };
    auto content = panelArea.reduced (r (18));
    content.setSize (juce::jmax (0, content.getWidth()), juce::jmax (0, content.getHeight()));

    // 2. Rows from the top
    auto take = [&content] (int height) { return content.removeFromTop (height); };
    // Both counters move on with the rows, so adding, removing or reordering a row means changing
    // the caption arrays and the sizes of the area arrays as well.
    int caption = 0, heading = 0;
    // Cuts the caption off the left and returns the rest for the control. At scale 1 a row of 424
    // x 25 leaves 304 x 19 after the 120 unit caption and 3 units above and below.
    auto fieldRow = [&] (int height) {
        auto row = take (height);
        fieldCaptionAreas[(size_t) caption++] = row.removeFromLeft (juce::jmin (row.getWidth(), r (120)));
        return row.reduced (0, r (3));
    };
    auto previewRow = [&] (int height, juce::Label& label, int index) {
        auto row = take (height);
        // The caption is at most 20 units high, so in the taller RAW and MIX rows it stays beside
        // the first line of the name.
        previewCaptionAreas[(size_t) index] = row.withWidth (juce::jmin (row.getWidth(), r (44))).withHeight (juce::jmin (row.getHeight(), r (20)));
        label.setBounds (row.withTrimmedLeft (previewCaptionAreas[(size_t) index].getWidth()));
    };

    // At scale 1 the rows from here to the buttons add up to 514, exactly the panel's 550 less 18
    // at top and bottom. An extra or taller row would take its height from the buttons, which come
    // last.
    titleArea = take (r (32));
    titleArea = titleArea.withHeight (juce::jmin (titleArea.getHeight(), r (24)));
    headingAreas[(size_t) heading++] = take (r (18));
    instrumentEditor.setBounds (fieldRow (r (25)));
    mixEditor.setBounds (fieldRow (r (25)));
    {
        auto folder = fieldRow (r (25));
        // The button and its gap are cut from the right first, and the editor gets what remains.
        browseButton.setBounds (folder.removeFromRight (juce::jmin (folder.getWidth(), r (60))));
        folder.removeFromRight (juce::jmin (folder.getWidth(), r (6)));
        destinationEditor.setBounds (folder);
    }
    take (r (10));
    headingAreas[(size_t) heading++] = take (r (18));
    {
        auto formats = fieldRow (r (25));
        for (auto* toggle : formatToggles)
            toggle->setBounds (formats.removeFromLeft (juce::jmin (formats.getWidth(), r (70))));
    }
    {
        auto outputs = fieldRow (r (25));
        rawToggle.setBounds (outputs.removeFromLeft (juce::jmin (outputs.getWidth(), r (172))));
        mixToggle.setBounds (outputs);
    }
    sampleRateBox.setBounds (fieldRow (r (25)));
    bitDepthBox.setBounds (fieldRow (r (25)));
    dkmSettingsBox.setBounds (fieldRow (r (25)));
    take (r (10));
    headingAreas[(size_t) heading++] = take (r (18));
    take (r (8));
    previewRow (r (34), rawPreviewLabel, 0);
    previewRow (r (34), mixPreviewLabel, 1);
    previewRow (r (20), dkiPreviewLabel, 2);
    previewRow (r (20), dkmPreviewLabel, 3);
    // The row is reserved even while the toggle is hidden, so the note and buttons do not jump
    // when it appears.
    audioOnlyToggle.setBounds (take (r (22)));
    noteLabel.setBounds (take (r (32)));
    take (r (12));
    {
        auto buttons = take (r (26));
        // Centres the pair as one group: 90 + 10 + 120 = 220 units, which in a content width of
        // 424 starts 102 in from the left.
        const int left = buttons.getX() + (buttons.getWidth() - (r (90) + r (120) + r (10))) / 2;
        cancelButton.setBounds (left, buttons.getY(), r (90), buttons.getHeight());
        exportButton.setBounds (left + r (90) + r (10), buttons.getY(), r (120), buttons.getHeight());
    }

    // 4. Fonts, set only when they change
    const juce::Font fieldFont (11.0f * s);
    for (auto* editor : { &instrumentEditor, &mixEditor, &destinationEditor })
        setEditorFontIfChanged (*editor, fieldFont, (int) (4.0f * s), (int) (2.0f * s));
    for (auto* label : previewLabels)
        setFontIfChanged (*label, fieldFont);
    setFontIfChanged (noteLabel, juce::Font (10.0f * s));
}

void ExportDialog::paint (juce::Graphics& g)
{
    const float s = look.scale;
    const juce::Colour gold = accentColour;

    // 1 - 2. Backdrop and panel
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0xb2));
    const auto panel = panelArea.toFloat();
    g.setColour (juce::Colour (panelColour));
    g.fillRoundedRectangle (panel, 7.0f * s);
    g.setColour (gold.withAlpha ((juce::uint8) 0xcc));
    g.drawRoundedRectangle (panel, 7.0f * s, s);

    // 3. Title
    g.setFont (juce::Font (14.0f * s, juce::Font::bold));
    g.drawText ("EXPORT", titleArea, juce::Justification::centred, false);

    // 4. Headings with their rules
    const juce::Font headingFont (10.0f * s, juce::Font::bold);
    g.setFont (headingFont);
    for (size_t i = 0; i < headingAreas.size(); ++i)
    {
        const auto area = headingAreas[i];
        g.setColour (gold.withAlpha ((juce::uint8) 0xb2));
        g.drawText (headingCaptions[i], area, juce::Justification::centredLeft, false);
        // The rule starts 10 units after the measured text and runs to the right edge. If the
        // heading fills its area, no rule is drawn.
        const int ruleStart = area.getX() + juce::roundToInt (headingFont.getStringWidthFloat (headingCaptions[i])) + juce::roundToInt (10.0f * s);
        if (ruleStart < area.getRight())
        {
            g.setColour (gold.withAlpha ((juce::uint8) 0x33));
            // The rule stays 1 pixel thick at any scale.
            g.fillRect (ruleStart, area.getCentreY(), area.getRight() - ruleStart, 1);
        }
    }

    // 5. Captions
    g.setColour (gold);
    g.setFont (juce::Font (11.0f * s));
    for (size_t i = 0; i < fieldCaptionAreas.size(); ++i)
        g.drawText (fieldCaptions[i], fieldCaptionAreas[i], juce::Justification::centredLeft, false);
    for (size_t i = 0; i < previewCaptionAreas.size(); ++i)
        g.drawText (previewCaptions[i], previewCaptionAreas[i], juce::Justification::centredLeft, false);
}

bool ExportDialog::keyPressed (const juce::KeyPress& key)
{
    // Escape is CANCEL. Keys other than Tab stay with the dialog, so the editor below never acts on them.
    if (key == juce::KeyPress::escapeKey)
    {
        // Called directly, not through a posted message, so the dialog may already be deleted on
        // return. Nothing after this call may touch a member.
        cancelClicked();
        return true;
    }
    // Returning false for Tab leaves the key to JUCE, which moves the focus to the next control.
    return key.getKeyCode() != juce::KeyPress::tabKey;
}
} // namespace vorel::ui
