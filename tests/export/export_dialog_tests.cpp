// The export dialog alone: the controls it opens with, what EXPORT sends, when EXPORT is possible, the
// notes, the file-name previews, BROWSE through the chooser seam, and its layout.
#include "editor/EditorServices.h"
#include "export/ExportDialog.h"
#include "platform/Paths.h"
#include "settings/UiSettings.h"

#include "ExportTestSupport.h"
#include "support/FakeEditorServices.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vorel::ui;
using vorel::exporting::Options;
using vorel::test::FakeChoosers;

namespace
{
// Owns a dialog together with what its two callbacks report: the options of each EXPORT, in order,
// and a count of cancels. Tests read these instead of a real owner's reaction.
struct DialogRig
{
    explicit DialogRig (Options o = {}, bool unapplied = false, bool complete = true)
    {
        // Both callbacks capture this, so the rig has to stay where it was built for as long as
        // the dialog lives.
        dialog = std::make_unique<ExportDialog> (
            std::move (o), unapplied, complete, [this] (Options chosen) { exported.push_back (chosen); }, [this] { ++cancels; });
        // 700 x 566 is the size at which the layout has scale 1.
        dialog->setBounds (0, 0, 700, 566);
    }

    // triggerClick only posts the click to the message queue. The short run of the loop delivers
    // it, so that the caller can check the result on the next line.
    void click (juce::Button& b) { b.triggerClick(); juce::MessageManager::getInstance()->runDispatchLoopUntil (5); }
    // A click flips the button, so one is sent only when the state differs. Clicking regardless
    // would turn off a toggle that is already on.
    void toggle (juce::Button& b, bool on)
    {
        if (b.getToggleState() != on)
            click (b);
    }
    // A text editor tells of its change through the message loop.
    void type (juce::TextEditor& e, const juce::String& text)
    {
        e.setText (text, juce::sendNotification);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    juce::String note() const { return dialog->getNoteLabel().getText(); }
    // Rows are 0 for RAW, 1 for MIX, 2 for DKI and 3 for DKM.
    juce::String preview (int row) const { return dialog->getPreviewLabel (row).getText(); }

    std::unique_ptr<ExportDialog> dialog;
    std::vector<Options> exported;
    int cancels = 0;
};

// Works on its own copy, so withDestination ({}, folder) gives the default options with a folder
// that exists. An existing folder matters because the dialog replaces a missing one when it opens.
Options withDestination (Options o, const juce::File& folder)
{
    o.destination = folder.getFullPathName();
    return o;
}

// Ties the key to a scope, so that it is removed even when an ASSERT leaves the test early and the
// next test does not find it.
struct ScopedPackageKey
{
    ScopedPackageKey() { vorel::test::installRandomPackageKey(); }
    ~ScopedPackageKey() { vorel::test::removePackageKey(); }
};
} // namespace

TEST (ExportDialog, ControlsStartFromTheOptionsAndExportSendsWhatTheyShow)
{
    ScopedPackageKey key;
    const auto folder = vorel::test::freshFolder ("dialog-start");
    Options o = withDestination ({}, folder);
    o.instrument = "Snare";
    o.mix = "Room";
    // Bits and toggles share one order: WAV, AIFF, DKI, DKM. These two bits therefore have to show
    // as toggles 1 and 3.
    o.formats = Options::aiffBit | Options::dkmBit;
    o.raw = false;
    o.mixed = true;
    o.discardDkm = true;
    o.rate = 44100.0;
    o.bits = 16;
    o.rawTemplate = "{instrument}-{rr}";
    DialogRig rig (o);
    auto& d = *rig.dialog;

    EXPECT_EQ (d.getInstrumentEditor().getText(), "Snare");
    EXPECT_EQ (d.getMixEditor().getText(), "Room");
    EXPECT_EQ (d.getDestinationEditor().getText(), folder.getFullPathName());
    EXPECT_FALSE (d.getFormatToggle (0).getToggleState());
    EXPECT_TRUE (d.getFormatToggle (1).getToggleState());
    EXPECT_FALSE (d.getFormatToggle (2).getToggleState());
    EXPECT_TRUE (d.getFormatToggle (3).getToggleState());
    EXPECT_EQ (d.getSampleRateBox().getText(), "44.1 kHz");
    EXPECT_EQ (d.getBitDepthBox().getText(), "16 BIT");
    EXPECT_EQ (d.getDkmSettingsBox().getText(), "DISCARD SETTINGS");
    EXPECT_TRUE (d.getDkmSettingsBox().isEnabled());
    EXPECT_FALSE (d.getAudioOnlyToggle().isVisible());
    // Comparing whole Options values also covers what has no check of its own above, such as the
    // templates and the RAW and MIX choices.
    EXPECT_EQ (d.getOptions(), o) << "nothing changed, the same options come back";

    // Trimmed names, the chosen rate and depth; the templates stay those given.
    rig.type (d.getInstrumentEditor(), "  Kick In  ");
    // A mix name of one space trims to an empty string, while the space inside "Kick In" stays.
    rig.type (d.getMixEditor(), " ");
    rig.toggle (d.getFormatToggle (0), true);
    rig.toggle (d.getFormatToggle (3), false);
    // The rate box is addressed by item id, where 5 is 96 kHz, but the depth box uses the bit
    // depth itself as its id. The synchronous notification makes a run of the message loop
    // unnecessary.
    d.getSampleRateBox().setSelectedId (5, juce::sendNotificationSync);
    d.getBitDepthBox().setSelectedId (24, juce::sendNotificationSync);
    EXPECT_FALSE (d.getDkmSettingsBox().isEnabled()) << "DKM settings only with DKM";
    rig.click (d.getExportButton());
    ASSERT_EQ (rig.exported.size(), 1u);
    const auto& sent = rig.exported[0];
    EXPECT_EQ (sent.instrument, "Kick In");
    EXPECT_EQ (sent.mix, "");
    EXPECT_EQ (sent.formats, Options::wavBit | Options::aiffBit);
    EXPECT_EQ (sent.rate, 96000.0);
    EXPECT_EQ (sent.bits, 24);
    // Turning DKM off disables its settings box but does not reset it: the choice made at the
    // start is still sent.
    EXPECT_TRUE (sent.discardDkm);
    EXPECT_EQ (sent.rawTemplate, "{instrument}-{rr}");
    EXPECT_NE (rig.dialog, nullptr) << "the dialog stays; its owner closes it";

    rig.click (d.getCancelButton());
    EXPECT_EQ (rig.cancels, 1);
    // The key goes straight to the dialog, so the second cancel is counted without running the
    // message loop. A result of true tells that the key was used.
    EXPECT_TRUE (d.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (rig.cancels, 2) << "Escape is CANCEL";
}

TEST (ExportDialog, ARateTheBoxDoesNotOfferOpensAsOriginalAndSendsZero)
{
    Options o = withDestination ({}, vorel::test::freshFolder ("dialog-rate"));
    o.rate = 22050.0;
    DialogRig rig (o);
    // 22050 Hz has no entry in the box. The dialog shows ORIGINAL and also sends the value for it,
    // 0, so what is exported matches what is shown and not the stored rate.
    EXPECT_EQ (rig.dialog->getSampleRateBox().getText(), "ORIGINAL");
    rig.click (rig.dialog->getExportButton());
    ASSERT_EQ (rig.exported.size(), 1u);
    EXPECT_EQ (rig.exported[0].rate, 0.0);
}

TEST (ExportDialog, AMissingOrRelativeDestinationGivesWayToTheRememberedFolder)
{
    const auto remembered = vorel::test::freshFolder ("remembered");
    vorel::exporting::setRememberedFolder ("lastExportFolder", remembered);
    const auto gone = vorel::test::freshFolder ("gone");
    // Leaves a path that is absolute and well formed but names no folder.
    gone.deleteRecursively();

    // A deleted folder, a relative path and an empty string all have to lead to the remembered
    // folder.
    for (const juce::String& stored : { gone.getFullPathName(), juce::String ("exports/kit"), juce::String() })
    {
        Options o;
        o.destination = stored;
        DialogRig rig (o);
        EXPECT_EQ (rig.dialog->getDestinationEditor().getText(), remembered.getFullPathName()) << stored;
        // The options carry the replacement too, so an export goes where the editor says and not
        // to the stored path.
        EXPECT_EQ (rig.dialog->getOptions().destination, remembered.getFullPathName());
    }

    // Without a remembered folder: Documents.
    remembered.deleteRecursively();
    // The setting still names the folder that was just deleted, so a remembered path alone is not
    // enough: the folder has to exist.
    DialogRig rig;
    EXPECT_EQ (rig.dialog->getDestinationEditor().getText(), vorel::platform::documentsFolder().getFullPathName());
}

// Each row of the table differs from a valid setup in what its label says, and the state of the
// EXPORT button is the whole result. The key is installed so that the DKI row is not refused for
// lack of one.
TEST (ExportDialog, ExportNeedsANameAFullDestinationAFormatAndAnAudioOutput)
{
    ScopedPackageKey key;
    const auto folder = vorel::test::freshFolder ("dialog-enable");
    struct Case
    {
        const char* what;
        juce::String instrument, destination;
        int formats;
        bool raw, mixed, enabled;
    };
    const auto path = folder.getFullPathName();
    const Case cases[] = {
        { "defaults", "Kit", path, Options::wavBit, true, false, true },
        { "only spaces", "   ", path, Options::wavBit, true, false, false },
        { "only dots and spaces", " . .. ", path, Options::wavBit, true, false, false },
        { "no destination", "Kit", "", Options::wavBit, true, false, false },
        { "a relative destination", "Kit", "exports/kit", Options::wavBit, true, false, false },
        { "no format", "Kit", path, 0, true, false, false },
        { "WAV without RAW or MIX", "Kit", path, Options::wavBit, false, false, false },
        { "AIFF with MIX", "Kit", path, Options::aiffBit, false, true, true },
        { "DKI without RAW or MIX", "Kit", path, Options::dkiBit, false, false, true },
    };
    for (const auto& c : cases)
    {
        // Every case gets a new dialog that opens with a valid folder. The destination is typed
        // afterwards, because a bad one given in the options would be replaced while opening and
        // the case would test nothing.
        DialogRig rig (withDestination ({}, folder));
        auto& d = *rig.dialog;
        rig.type (d.getInstrumentEditor(), c.instrument);
        rig.type (d.getDestinationEditor(), c.destination);
        // Brings all four toggles to the wanted state, including those that start on. With formats
        // = 4 only bit 2 passes the test, so DKI ends on and the others off.
        for (int bit = 0; bit < 4; ++bit)
            rig.toggle (d.getFormatToggle (bit), (c.formats & (1 << bit)) != 0);
        rig.toggle (d.getRawToggle(), c.raw);
        rig.toggle (d.getMixToggle(), c.mixed);
        EXPECT_EQ (d.getExportButton().isEnabled(), c.enabled) << c.what;
    }

    DialogRig rig (withDestination ({}, folder));
    rig.type (rig.dialog->getDestinationEditor(), "exports/kit");
    EXPECT_EQ (rig.note(), ExportDialog::relativeDestinationNote);
}

TEST (ExportDialog, AnIncompleteMatrixOffersAudioOnlyAndDropsThePackages)
{
    ScopedPackageKey key;
    Options o = withDestination ({}, vorel::test::freshFolder ("dialog-incomplete"));
    o.formats = Options::dkiBit;
    // The last argument marks the matrix as incomplete; the one before it says that there are no
    // unapplied edits.
    DialogRig rig (o, false, false);
    auto& d = *rig.dialog;

    EXPECT_TRUE (d.getAudioOnlyToggle().isVisible());
    // Audio only means dropping the packages from the chosen formats. With DKI alone nothing would
    // remain, so the way out is shown but cannot be taken yet.
    EXPECT_FALSE (d.getAudioOnlyToggle().isEnabled()) << "no audio format to fall back on";
    EXPECT_EQ (rig.note(), ExportDialog::incompleteMatrixNote);
    EXPECT_FALSE (d.getExportButton().isEnabled());

    rig.toggle (d.getFormatToggle (0), true);
    EXPECT_TRUE (d.getAudioOnlyToggle().isEnabled());
    EXPECT_FALSE (d.getExportButton().isEnabled()) << "until audio only is chosen";
    rig.toggle (d.getAudioOnlyToggle(), true);
    EXPECT_TRUE (d.getExportButton().isEnabled());
    rig.click (d.getExportButton());
    ASSERT_EQ (rig.exported.size(), 1u);
    // The DKI toggle is still on here. Audio only removes its bit when the options are sent: 1 | 4
    // becomes 1.
    EXPECT_EQ (rig.exported[0].formats, Options::wavBit);

    // Without DKI the way out goes and the usual note comes back.
    rig.toggle (d.getFormatToggle (2), false);
    EXPECT_FALSE (d.getAudioOnlyToggle().isVisible());
    EXPECT_EQ (rig.note(), "");
    rig.click (d.getExportButton());
    // The first export is still in the list, so the newest entry is the one to look at.
    EXPECT_EQ (rig.exported.back().formats, Options::wavBit);
}

TEST (ExportDialog, WithoutAPackageKeyThePackagesSaySoBeforeExportAndAudioStaysOpen)
{
    // Starts from a known state, whatever key an earlier test used.
    vorel::test::removePackageKey();
    ASSERT_EQ (ExportDialog::readPackageKeyProblem(), "DKI wrapping key is uninitialized");

    Options o = withDestination ({}, vorel::test::freshFolder ("dialog-nokey"));
    o.formats = Options::wavBit;
    DialogRig rig (o);
    auto& d = *rig.dialog;
    EXPECT_TRUE (d.getExportButton().isEnabled()) << "WAV needs no key";
    EXPECT_EQ (rig.note(), "");

    rig.toggle (d.getFormatToggle (3), true);
    // The note is the key problem itself followed by what it prevents. It appears when a package
    // format is chosen, not when the dialog opens with WAV.
    EXPECT_EQ (rig.note(), "DKI wrapping key is uninitialized. DKI/DKM cannot be exported.");
    EXPECT_FALSE (d.getExportButton().isEnabled());
    EXPECT_TRUE (d.getAudioOnlyToggle().isVisible());
    rig.toggle (d.getAudioOnlyToggle(), true);
    rig.click (d.getExportButton());
    ASSERT_EQ (rig.exported.size(), 1u);
    EXPECT_EQ (rig.exported[0].formats, Options::wavBit) << "the audio files, without the package";

    // With a key file the same dialog setup exports the package.
    ScopedPackageKey key;
    // o still asks for WAV alone, so DKM has to be switched on again here. The difference from the
    // first dialog is the key that now exists.
    DialogRig withKey (o);
    withKey.toggle (withKey.dialog->getFormatToggle (3), true);
    EXPECT_EQ (withKey.note(), "");
    EXPECT_FALSE (withKey.dialog->getAudioOnlyToggle().isVisible());
    EXPECT_TRUE (withKey.dialog->getExportButton().isEnabled());
}

TEST (ExportDialog, NotesForUnappliedEditsAndThirtyTwoBitAiffAndTheOwnersWord)
{
    ScopedPackageKey key;
    Options o = withDestination ({}, vorel::test::freshFolder ("dialog-notes"));
    DialogRig rig (o, true);
    auto& d = *rig.dialog;
    // The second argument of the rig reports unapplied edits, and that note stands without any
    // change to the controls.
    EXPECT_EQ (rig.note(), ExportDialog::unappliedEditsNote);
    rig.toggle (d.getFormatToggle (1), true);
    d.getBitDepthBox().setSelectedId (32, juce::sendNotificationSync);
    // Notes are joined in one line, with the unapplied edits first. The 32-bit remark is added
    // because AIFF is on and its files stay at 24 bit.
    EXPECT_EQ (rig.note(), juce::String (ExportDialog::unappliedEditsNote) + " AIFF uses 24 bit; DKI/DKM use 24 bit.");

    // The owner's text goes in front of the dialog's own notes, with two spaces between them. An
    // empty text takes it away again and leaves the others as they were.
    d.setOwnerNotice ("Export did not start.");
    EXPECT_TRUE (rig.note().startsWith ("Export did not start.  Unapplied edits")) << rig.note();
    d.setOwnerNotice ({});
    EXPECT_TRUE (rig.note().startsWith ("Unapplied edits"));
}

TEST (ExportDialog, PreviewsNameTheFirstCellOfTheSlotWithEveryToken)
{
    ScopedPackageKey key;
    Options o = withDestination ({}, vorel::test::freshFolder ("dialog-preview"));
    o.instrument = "Snare";
    o.mix = "NAT";
    o.formats = Options::wavBit | Options::dkiBit;
    o.mixed = true;
    DialogRig rig (o);
    auto& d = *rig.dialog;

    // No slot has been set yet, so TOP stands in for its name. Clearing the preview slot further
    // down brings it back.
    EXPECT_EQ (rig.preview (0), "Snare_TOP_V01_RR01.wav");
    EXPECT_EQ (rig.preview (1), "Snare_NAT_V01_RR01.wav");
    EXPECT_EQ (rig.preview (2), "Snare_NAT.dki");
    EXPECT_EQ (rig.preview (3), "Snare.dkm");
    EXPECT_EQ (d.getPreviewLabel (0).getAlpha(), 1.0f);
    // A format that is not chosen keeps its preview at reduced opacity, so the name can be read
    // before switching it on.
    EXPECT_EQ (d.getPreviewLabel (3).getAlpha(), 0.4f) << "DKM not chosen";

    d.setPreviewSlot ("Kick In", 1);
    EXPECT_EQ (rig.preview (0), "Snare_Kick In_V01_RR01.wav");
    d.setPreviewSlot ({}, 0);
    EXPECT_EQ (rig.preview (0), "Snare_TOP_V01_RR01.wav");

    // Both audio formats: two lines; neither: still ".wav", dimmed.
    rig.toggle (d.getFormatToggle (1), true);
    EXPECT_EQ (rig.preview (0), "Snare_TOP_V01_RR01.wav\nSnare_TOP_V01_RR01.aiff");
    rig.toggle (d.getFormatToggle (0), false);
    EXPECT_EQ (rig.preview (0), "Snare_TOP_V01_RR01.aiff");
    rig.toggle (d.getFormatToggle (1), false);
    EXPECT_EQ (rig.preview (0), "Snare_TOP_V01_RR01.wav");
    EXPECT_EQ (d.getPreviewLabel (0).getAlpha(), 0.4f);
    EXPECT_EQ (d.getPreviewLabel (1).getAlpha(), 0.4f);

    // Every example value; tokens outside the table stay; the result is a legal name.
    const auto today = juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
    d.setPreviewSlot ("Top", 2);
    // The slot index counts from 0, so 2 reads SL3. A width in the token pads the number:
    // {velocity} gives V1, {velocity:02} gives V01 and {index:03} gives 001. {other} is unknown
    // and stays as written.
    EXPECT_EQ (d.makePreviewName ("{slot_name}.{slot}.{velocity}.{velocity:02}.{midi_velocity}.{rr}.{rr:02}.{index}.{index:03}"
                                  ".{peak}.{date}.{channel_format}.{mode}.{lead}.{other}", false),
               "Top.SL3.V1.V01.127.RR1.RR01.1.001.-4.2dB." + today + ".STEREO.LIVE.LEAD.{other}");
    // With true the name is for the mix: both slot tokens read MIX and {lead} becomes empty, which
    // leaves the underscore before x.
    EXPECT_EQ (d.makePreviewName ("{slot_name}_{slot}_{lead}x", true), "MIX_MIX_x");
    // ORIGINAL has no rate of its own to show, so an example of 48kHz is used. A chosen rate is
    // written with one decimal, hence 48.0kHz below.
    EXPECT_EQ (d.makePreviewName ("{instrument}_{sample_rate}", false), "Snare_48kHz") << "ORIGINAL";
    d.getSampleRateBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (d.makePreviewName ("{instrument}_{sample_rate}", false), "Snare_44.1kHz");
    d.getSampleRateBox().setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (d.makePreviewName ("{instrument}_{sample_rate}", false), "Snare_48.0kHz");
    // The tokens are filled in first, giving "Snare: <RR1>?". Then each of the characters : < > ?
    // becomes an underscore, while the space stays.
    EXPECT_EQ (d.makePreviewName ("{instrument}: <{rr}>?", false), "Snare_ _RR1__");
    // A DKI template with {slot_name} previews the slot, though the export refuses it.
    EXPECT_EQ (d.makePreviewName ("{instrument}_{slot_name}", false), "Snare_Top");

    // An empty mix name drops "_{mix}".
    rig.type (d.getMixEditor(), "");
    EXPECT_EQ (rig.preview (2), "Snare.dki");
}

TEST (ExportDialog, BrowseGoesThroughTheChooserSeamAndRemembersTheFolderAtOnce)
{
    FakeChoosers choosers;
    // The fake is the third service; the others are left null. Since choosers is declared first,
    // it outlives the scope that refers to it.
    ScopedEditorServices services ({ nullptr, nullptr, &choosers, nullptr });
    const auto start = vorel::test::freshFolder ("browse-start");
    const auto chosen = vorel::test::freshFolder ("browse-chosen");
    DialogRig rig (withDestination ({}, start));
    auto& d = *rig.dialog;

    rig.click (d.getBrowseButton());
    ASSERT_EQ (choosers.requests.size(), 1u);
    EXPECT_EQ (choosers.requests.back().title, "Choose or create export folder");
    // The chooser opens at the folder shown in the editor.
    EXPECT_EQ (choosers.requests.back().initial, start);
    EXPECT_EQ (choosers.requests.back().patterns, "");
    EXPECT_EQ (choosers.requests.back().flags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories);

    // A cancelled chooser changes nothing.
    choosers.answer ({});
    EXPECT_EQ (d.getDestinationEditor().getText(), start.getFullPathName());

    rig.click (d.getBrowseButton());
    choosers.answer ({ chosen });
    EXPECT_EQ (d.getDestinationEditor().getText(), chosen.getFullPathName());
    EXPECT_EQ (d.getOptions().destination, chosen.getFullPathName());
    EXPECT_EQ (vorel::exporting::getRememberedFolder ("lastExportFolder"), chosen.getFullPathName())
        << "remembered even if the dialog is then cancelled";

    // The dialog gone before the chooser answers: the answer is dropped.
    rig.click (d.getBrowseButton());
    // The request is still pending while the dialog is destroyed. From here d refers to a dead
    // object, so the last check reads the stored setting instead.
    rig.dialog = nullptr;
    choosers.answer ({ start });
    EXPECT_EQ (vorel::exporting::getRememberedFolder ("lastExportFolder"), chosen.getFullPathName());
}

// The scale is the smaller of width / 700 and height / 566, but at least 0.5. The panel is 460 x
// 550 times that scale and centred: at 700 x 566 its corner is at (700 - 460) / 2 = 120 and (566 -
// 550) / 2 = 8. At 1400 x 566 the height decides, so the scale stays 1 and x is (1400 - 460) / 2 =
// 470.
TEST (ExportDialog, LayoutScalesTheCentredPanelWithTheSmallerRatio)
{
    struct Case
    {
        int width, height;
        float scale;
        juce::Rectangle<int> panel, instrument, exportButton;
    };
    const Case cases[] = {
        { 700, 566, 1.0f, { 120, 8, 460, 550 }, { 258, 79, 304, 19 }, { 340, 514, 120, 26 } },
        { 1400, 1132, 2.0f, { 240, 16, 920, 1100 }, { 516, 158, 608, 38 }, { 680, 1028, 240, 52 } },
        { 1400, 566, 1.0f, { 470, 8, 460, 550 }, { 608, 79, 304, 19 }, { 690, 514, 120, 26 } },
        { 200, 100, 0.5f, { -15, -87, 230, 275 }, {}, {} }, // the scale stops at a half
    };
    DialogRig rig;
    auto& d = *rig.dialog;
    for (const auto& c : cases)
    {
        d.setBounds (0, 0, c.width, c.height);
        EXPECT_FLOAT_EQ (d.getScale(), c.scale) << c.width << "x" << c.height;
        EXPECT_EQ (d.getPanelBounds(), c.panel) << c.width << "x" << c.height;
        // An empty rectangle in the table means that this control is not checked. The smallest
        // size uses it, where the panel is larger than the dialog and starts at negative
        // coordinates.
        if (! c.instrument.isEmpty())
            EXPECT_EQ (d.getInstrumentEditor().getBounds(), c.instrument) << c.width << "x" << c.height;
        if (! c.exportButton.isEmpty())
            EXPECT_EQ (d.getExportButton().getBounds(), c.exportButton) << c.width << "x" << c.height;
    }

    // At design size: the folder row holds BROWSE at its right and the four formats 70 wide each.
    d.setBounds (0, 0, 700, 566);
    // The row runs from x = 258 to 562: the editor takes 238, a gap 6 and BROWSE 60.
    EXPECT_EQ (d.getBrowseButton().getBounds(), juce::Rectangle<int> (502, 129, 60, 19));
    EXPECT_EQ (d.getDestinationEditor().getBounds(), juce::Rectangle<int> (258, 129, 238, 19));
    // The fourth toggle starts at 258 + 3 * 70 = 468.
    EXPECT_EQ (d.getFormatToggle (3).getBounds(), juce::Rectangle<int> (468, 182, 70, 19));
    EXPECT_EQ (d.getCancelButton().getBounds(), juce::Rectangle<int> (240, 514, 90, 26));

    // The dialog darkens what lies under it and draws its panel.
    juce::Image image (juce::Image::ARGB, 700, 566, true);
    {
        // The image starts fully transparent, so the alpha read afterwards comes from the dialog's
        // own painting. The inner block ends the Graphics before the pixels are read.
        juce::Graphics g (image);
        d.paintEntireComponent (g, false);
    }
    // The point (10, 10) is outside the panel, which starts at x = 120. 0xb2 is 178 of 255, a
    // cover of about 70 %.
    EXPECT_EQ (image.getPixelAt (10, 10).getAlpha(), 0xb2);
    // With VOREL_SCREENSHOT_DIR set, the dialog at 150 % is kept for looking at.
    if (const auto folder = juce::SystemStats::getEnvironmentVariable ("VOREL_SCREENSHOT_DIR", {}); folder.isNotEmpty())
    {
        d.setBounds (0, 0, 1050, 849);
        const juce::File png = juce::File (folder).getChildFile ("export-dialog.png");
        // A FileOutputStream writes on at the end of a file that exists, so an older picture has
        // to go first.
        png.deleteFile();
        juce::FileOutputStream out (png);
        juce::PNGImageFormat().writeImageToStream (d.createComponentSnapshot (d.getLocalBounds()), out);
    }
    // The image was painted before the optional resize, so (130, 300) still lies inside the panel
    // at design size, and its colour is opaque.
    EXPECT_EQ (image.getPixelAt (130, 300), juce::Colour (0xff151714));
}
