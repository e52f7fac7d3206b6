// EXPORT on the real application, as a user does it: a project recorded through processBlock opens from the
// command line, the carousel's EXPORT page opens the dialog, real X input fills it in (names, folder, all four
// formats, 96 kHz), and the files the export writes are read back: the WAVs and AIFFs by sox and our reader,
// the packages by the package reader with the test's key.
#include "ExportTestSupport.h"

#include "editor/EditorLayout.h"
#include "export/ExportDialog.h"
#include "settings/AudioRouting.h"
#include "support/AppUnderTest.h"
#include "support/JackTestRig.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"
#include "support/TestEnvironment.h"
#include "support/XInput.h"

#include <gtest/gtest.h>
#include "support/Said.h"

using namespace vorel::test;

namespace
{
constexpr int uiScaleIndex = 1; // 150 %: every design coordinate is scaled

// Pixels of the interface accent (gold) in a rectangle of the window.
int goldPixels (const juce::Image& window, juce::Rectangle<int> area)
{
    if (! window.isValid())
        return 0;
    int gold = 0;
    for (int y = juce::jmax (0, area.getY()); y < area.getBottom() && y < window.getHeight(); ++y)
        for (int x = juce::jmax (0, area.getX()); x < area.getRight() && x < window.getWidth(); ++x)
        {
            const auto c = window.getPixelAt (x, y);
            if (c.getRed() > 140 && c.getGreen() > 110 && c.getBlue() < 140 && c.getRed() > c.getBlue() + 40)
                ++gold;
        }
    return gold;
}

// The export dialog is on screen: its panel's outline (gold, antialiased) along the top edge.
bool dialogShown (const juce::Image& window, juce::Rectangle<int> panel)
{
    if (! window.isValid())
        return false;
    int warm = 0;
    for (int x = panel.getX() + 12; x < panel.getRight() - 12 && x < window.getWidth(); ++x)
        for (int y = juce::jmax (0, panel.getY() - 2); y <= panel.getY() + 2 && y < window.getHeight(); ++y)
        {
            const auto c = window.getPixelAt (x, y);
            if (c.getRed() > 90 && c.getRed() > c.getBlue() + 30 && c.getGreen() > c.getBlue())
            {
                ++warm;
                break;
            }
        }
    return warm > (panel.getWidth() - 24) * 3 / 4;
}

// A 2 x 2 matrix of rising hits on two microphones, recorded through processBlock, accepted, saved.
juce::File recordProject (const juce::File& folder)
{
    ProcessorHarness harness { 48000.0, 512, 4 };
    auto& s = harness.session();
    s.setSlotName (0, "Kick In");
    s.setSlotName (1, "Snare Top");
    harness.recordTwoMicrophonePass();
    EXPECT_TRUE (s.isMatrixComplete());
    EXPECT_TRUE (s.acceptReview());
    const auto project = folder.getChildFile ("drums.vorel");
    juce::XmlElement editor ("EDITOR");
    juce::String error;
    EXPECT_TRUE (vorel::test::succeeded (harness.processor().getSession().getProjectFiles().writeProject (project, editor), error)) << error;
    return project;
}

juce::String soxi (const char* option, const juce::File& file)
{
    return runCommand (juce::StringArray { "soxi", option, file.getFullPathName() }, 10000).trim();
}
} // namespace

TEST (ExportWindow, TheDialogFilledInByRealInputExportsEveryFormatUnderTheNamesItsPreviewShowedAtTheChosenRate)
{
    const auto key = installRandomPackageKey();
    const auto keyFile = juce::File (juce::SystemStats::getEnvironmentVariable ("VOREL_DKI_KEY_FILE", {}));
    const auto project = recordProject (freshFolder ("project"));
    ASSERT_TRUE (project.existsAsFile());

    // Export needs no audio: the saved JACK device waits for a server that never comes.
    XvfbDisplay display { 1400, 1000 };
    JackServer jack { testRoot(), false };
    ASSERT_TRUE (display.isRunning());
    AppUnderTest app (freshFolder ("home"), display, jack);
    app.setUiSetting ("uiScalePreset", juce::String (uiScaleIndex));
    app.setEnvironment ("VOREL_DKI_KEY_FILE", keyFile.getFullPathName());
    app.setArguments ({ project.getFullPathName() });
    ASSERT_TRUE (app.start());
    const auto window = app.waitForWindow();
    ASSERT_FALSE (window.isEmpty()) << app.homeFolder().getChildFile ("app.log").loadFileAsString();
    const float scale = vorel::ui::uiScaleFactor (uiScaleIndex);
    ASSERT_EQ (window.getWidth(), juce::roundToInt (700 * scale));

    const auto origin = window.getPosition();
    const XScreenInput input { display, origin, scale };
    const auto shots = screenshotFolder();

    // Where the dialog puts its controls in a window of this size, and what its previews read for what the
    // user types below (the first enabled slot with a source is slot 1, "Kick In").
    const auto destination = freshFolder ("exported").getChildFile ("Kit export");
    vorel::ui::ExportDialog probe ({}, false, true, {}, {});
    probe.setSize (window.getWidth(), window.getHeight());
    probe.setPreviewSlot ("Kick In", 0);
    probe.getInstrumentEditor().setText ("Kit", juce::sendNotificationSync);
    probe.getMixEditor().setText ("Room", juce::sendNotificationSync);
    for (int format = 1; format < 4; ++format)
        probe.getFormatToggle (format).setToggleState (true, juce::sendNotificationSync);
    probe.refreshState();
    const auto rawPreview = juce::StringArray::fromLines (probe.getPreviewLabel (0).getText());
    const auto dkiPreview = probe.getPreviewLabel (2).getText();
    const auto dkmPreview = probe.getPreviewLabel (3).getText();
    ASSERT_EQ (rawPreview, juce::StringArray ("Kit_Kick In_V01_RR01.wav", "Kit_Kick In_V01_RR01.aiff"));
    ASSERT_EQ (dkiPreview, "Kit_Room.dki");
    ASSERT_EQ (dkmPreview, "Kit.dkm");
    auto at = [&] (const juce::Component& c) { return origin + c.getBounds().getCentre(); };

    // The project has opened: without an audio device the editor says that the slots' saved inputs are
    // unavailable. OK ends that panel.
    const auto fallbackOk = choiceDialogButtonCentre (
        vorel::settings::presetFallbackText ({ "Kick In: saved input is unavailable. Review input routing before recording.",
                                               "Snare Top: saved input is unavailable. Review input routing before recording." }),
        { "SETTINGS", "OK", "" }, 1, window);
    const auto okArea = juce::Rectangle<int> (60, 24).withCentre (fallbackOk);
    const auto openedShot = shots.getChildFile ("export-window-0-opened.png");
    ASSERT_TRUE (waitUntil ([&] { return goldPixels (app.grabWindow (openedShot), okArea) > 40; }, 60000))
        << "the project did not open\n" << app.homeFolder().getChildFile ("app.log").loadFileAsString();
    for (int attempt = 0; attempt < 3 && goldPixels (app.grabWindow (openedShot), okArea) > 40; ++attempt)
    {
        input.click (origin + fallbackOk);
        waitUntil ([&] { return goldPixels (app.grabWindow (openedShot), okArea) <= 40; }, 10000);
    }
    ASSERT_LE (goldPixels (app.grabWindow (openedShot), okArea), 40) << "the routing panel stayed";

    // The carousel one step back from LIVE is the EXPORT page (its caption changes), and its centre opens the
    // dialog. A first click on the bare footer lets the window take input.
    input.click (input.design (160, 559));
    const auto carousel = vorel::ui::EditorLayout {}.sourceSelector;
    const juce::Rectangle<int> caption (juce::roundToInt (carousel.getX() * scale), juce::roundToInt (carousel.getY() * scale),
                                        juce::roundToInt (carousel.getWidth() * scale), juce::roundToInt (carousel.getHeight() * scale));
    const auto live = app.grabWindow (shots.getChildFile ("export-window-0-live.png")).getClippedImage (caption).createCopy();
    auto captionChanged = [&] {
        const auto now = app.grabWindow (shots.getChildFile ("export-window-0-page.png")).getClippedImage (caption);
        int changed = 0;
        for (int y = 0; y < live.getHeight() && y < now.getHeight(); ++y)
            for (int x = 0; x < live.getWidth() && x < now.getWidth(); ++x)
                if (std::abs (live.getPixelAt (x, y).getBrightness() - now.getPixelAt (x, y).getBrightness()) > 0.2f)
                    ++changed;
        return changed > 50;
    };
    for (int attempt = 0; attempt < 3 && ! captionChanged(); ++attempt)
    {
        input.click (input.design (vorel::ui::EditorLayout::carouselLabelCentres[0], 54));
        waitUntil (captionChanged, 10000);
    }
    ASSERT_TRUE (captionChanged()) << "the carousel did not step to EXPORT";
    juce::Thread::sleep (400); // the carousel's glide
    const auto opened = shots.getChildFile ("export-window-1-dialog.png");
    for (int attempt = 0; attempt < 3 && ! dialogShown (app.grabWindow (opened), probe.getPanelBounds()); ++attempt)
    {
        input.click (input.design (vorel::ui::EditorLayout::carouselLabelCentres[1], 54));
        waitUntil ([&] { return dialogShown (app.grabWindow (opened), probe.getPanelBounds()); }, 10000);
    }
    ASSERT_TRUE (dialogShown (app.grabWindow (opened), probe.getPanelBounds())) << "no export dialog";

    // Names, folder, AIFF, DKI and DKM beside WAV, and 96 kHz: the rate box takes focus with its click, its menu is closed and the
    // arrow keys step from ORIGINAL to the fifth entry.
    input.typeInto (at (probe.getInstrumentEditor()), "Kit");
    input.typeInto (at (probe.getMixEditor()), "Room");
    input.typeInto (at (probe.getDestinationEditor()), destination.getFullPathName());
    for (int format = 1; format < 4; ++format)
        input.click (at (probe.getFormatToggle (format)));
    input.click (at (probe.getSampleRateBox()));
    ASSERT_TRUE (waitUntil ([&] { return input.menuShown(); }, 8000)) << "the rate box's menu did not open";
    // A menu just shown may not take keys yet: Escape again only while it is still shown.
    bool closed = false;
    for (int attempt = 0; attempt < 3 && ! closed; ++attempt)
    {
        input.key ("Escape");
        closed = waitUntil ([&] { return ! input.menuShown(); }, 8000);
    }
    ASSERT_TRUE (closed) << "the rate box's menu stayed open";
    for (int step = 0; step < 4; ++step)
        input.key ("Down");
    juce::Thread::sleep (300);
    app.grabWindow (shots.getChildFile ("export-window-2-filled.png"));

    // EXPORT: the job publishes every file at once at its end; the message panel tells the result.
    input.click (at (probe.getExportButton()));
    const auto dki = destination.getChildFile ("DKI/" + dkiPreview);
    const auto dkm = destination.getChildFile ("DKM/" + dkmPreview);
    const auto wav = destination.getChildFile ("WAV/RAW/Kick In/" + rawPreview[0]);
    const auto aiff = destination.getChildFile ("AIFF/RAW/Kick In/" + rawPreview[1]);
    auto staging = [&] { return destination.findChildFiles (juce::File::findDirectories, false, ".vorel-export-*").size(); };
    ASSERT_TRUE (waitUntil ([&] { return dki.existsAsFile() && dkm.existsAsFile() && wav.existsAsFile() && aiff.existsAsFile() && staging() == 0; }, 60000))
        << relativeFilesBelow (destination.getParentDirectory()).joinIntoString ("\n");
    juce::Thread::sleep (800); // for the screenshot: the overlay's glide to its end and the message panel
    app.grabWindow (shots.getChildFile ("export-window-3-complete.png"));
    input.key ("Escape"); // the message panel's OK

    // Eight WAVs and eight AIFFs (two microphones, 2 x 2) and the two packages, nothing else.
    const auto files = relativeFilesBelow (destination);
    EXPECT_EQ (files.size(), 18) << files.joinIntoString ("\n");
    EXPECT_TRUE (files.contains ("WAV/RAW/Snare Top/Kit_Snare Top_V02_RR02.wav")) << files.joinIntoString ("\n");
    EXPECT_TRUE (files.contains ("AIFF/RAW/Snare Top/Kit_Snare Top_V02_RR02.aiff")) << files.joinIntoString ("\n");

    // sox reads them at the chosen rate and depth; so does our reader, with sound in them.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& name : files)
    {
        if (! name.endsWith (".wav") && ! name.endsWith (".aiff"))
            continue;
        SCOPED_TRACE (name.toStdString());
        const auto file = destination.getChildFile (name);
        EXPECT_EQ (soxi ("-r", file), "96000");
        EXPECT_EQ (soxi ("-b", file), "24");
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, 96000.0);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        ASSERT_TRUE (reader->read (&audio, 0, audio.getNumSamples(), 0, true, true));
        EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.05f);
    }

    // The packages open with the key they were written for and hold the 2 x 2 cells at the chosen rate; the
    // DKM keeps the two microphones.
    for (const auto& file : { dki, dkm })
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        const auto package = readPackage (file.getFullPathName().toStdString(), keyStoreWith (key));
        EXPECT_EQ (package.description.sampleRate, 96000u);
        EXPECT_EQ (package.description.velocityLayers, 2);
        EXPECT_EQ (package.description.roundRobins, 2);
        EXPECT_EQ (package.cellSamples.size(), 4u);
        for (const auto& cell : package.cellSamples)
            EXPECT_FALSE (cell.empty());
        if (file == dkm)
        {
            ASSERT_EQ (package.description.microphones.size(), 2u);
            EXPECT_EQ (package.description.microphones[0].name, "Kick In");
            EXPECT_EQ (package.description.microphones[1].name, "Snare Top");
        }
        else
        {
            EXPECT_FALSE (package.description.isMultiMic());
        }
    }

    EXPECT_TRUE (app.isRunning());
    EXPECT_EQ (app.quitWithoutSaving(), 0);
    removePackageKey();
}
