// Importing stems on the real application, as a user does it: the carousel's IMPORT, the chooser, the lead
// stem, the review (a ghost note excluded, the wheel and FIT, two hits swapped by dragging, a second drag
// undone), CONFIRM IMPORT, and then a second import that replaces the matrix. Real X input on a display of the
// test's own, JACK's dummy backend.
#include "analysis/ImportRefit.h"
#include "editor/ChoiceDialogComponent.h"
#include "editor/EditorLayout.h"
#include "editor/matrix/ImportAnalysisComponent.h"
#include "import_fixtures.h"
#include "support/AppUnderTest.h"
#include "support/JackTestRig.h"
#include "support/Screenshots.h"
#include "support/XInput.h"

#include <gtest/gtest.h>
#include "support/Said.h"

using namespace vorel::test;
using Review = vorel::ui::ImportAnalysisComponent;

namespace
{
constexpr int uiScaleIndex = 1; // 150 %: every design coordinate is scaled

// Ember pixels of the review's title: the review is on screen.
bool reviewShown (const juce::Image& window, const Review::Layout& layout)
{
    if (! window.isValid())
        return false;
    int ember = 0;
    const auto title = layout.headerTitle.withWidth (layout.headerTitle.getWidth() / 3);
    const juce::Image::BitmapData data (window, juce::Image::BitmapData::readOnly);
    for (int y = title.getY(); y < title.getBottom() && y < window.getHeight(); ++y)
        for (int x = title.getX(); x < title.getRight() && x < window.getWidth(); ++x)
        {
            const auto c = data.getPixelColour (x, y);
            if (c.getRed() > 110 && c.getGreen() < 90 && c.getBlue() < 40)
                ++ember;
        }
    return ember > 40;
}

// Light pixels (text) in a rectangle of a grab.
int lightPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    if (! image.isValid())
        return 0;
    int n = 0;
    for (int y = area.getY(); y < juce::jmin (area.getBottom(), image.getHeight()); ++y)
        for (int x = area.getX(); x < juce::jmin (area.getRight(), image.getWidth()); ++x)
            n += image.getPixelAt (x, y).getBrightness() > 0.65f ? 1 : 0;
    return n;
}

// The analysis the application must show for these stems, and what the user's edits make of it.
OfflineImportAnalysis analyse (const juce::Array<juce::File>& stems)
{
    ProcessorHarness harness;
    OfflineImportAnalysis analysis;
    juce::String message;
    EXPECT_TRUE (vorel::test::succeeded (harness.processor().getSession().getStemImporter().analyzeStems (stems, 0, analysis, {}), message)) << message;
    return analysis;
}

OfflineImportAnalysis reviewedAsTheUserDoes (OfflineImportAnalysis a, juce::Point<int> fromCell, juce::Point<int> toCell)
{
    auto& ghost = a.hits[(size_t) importGhostNote];
    ghost.included = ghost.automaticExtra = ghost.manualAssignment = false;
    ghost.excludedByUser = true;
    EXPECT_TRUE (refitImportAnalysis (a));
    ImportHit* from = nullptr;
    ImportHit* to = nullptr;
    for (auto& h : a.hits)
        if (h.included)
        {
            if (h.velocityColumn == fromCell.x && h.roundRobinRow == fromCell.y)
                from = &h;
            if (h.velocityColumn == toCell.x && h.roundRobinRow == toCell.y)
                to = &h;
        }
    EXPECT_TRUE (from != nullptr && to != nullptr);
    if (from != nullptr && to != nullptr)
    {
        std::swap (from->velocityColumn, to->velocityColumn);
        std::swap (from->roundRobinRow, to->roundRobinRow);
    }
    return a;
}

// Take number by cell: the included hits counted in time order, as the import numbers its cells.
std::map<std::pair<int, int>, int> takesOf (const OfflineImportAnalysis& a)
{
    std::vector<const ImportHit*> included;
    for (const auto& h : a.hits)
        if (h.included)
            included.push_back (&h);
    std::stable_sort (included.begin(), included.end(), [] (auto* x, auto* y) { return x->timeSeconds < y->timeSeconds; });
    std::map<std::pair<int, int>, int> takes;
    for (size_t k = 0; k < included.size(); ++k)
        takes[{ included[k]->velocityColumn, included[k]->roundRobinRow }] = (int) k + 1;
    return takes;
}

std::map<std::pair<int, int>, int> takesInReport (const juce::XmlElement& report)
{
    std::map<std::pair<int, int>, int> takes;
    for (auto* cell : report.getChildWithTagNameIterator ("CELL"))
        takes[{ cell->getIntAttribute ("column"), cell->getIntAttribute ("row") }] = cell->getIntAttribute ("take");
    return takes;
}
} // namespace

TEST (ImportWindow, StemsAreReviewedAndImportedAsReviewedFromWavAndThenFromFlac)
{
    XvfbDisplay display { 1920, 1300 };
    JackServer jack { testRoot() };
    ASSERT_TRUE (display.isRunning());
    ASSERT_TRUE (jack.isRunning()) << jack.logFile().loadFileAsString();

    const auto stemsFolder = freshFolder ("session");
    const auto wav = writeImportTestStems (stemsFolder.getChildFile ("wav"), ".wav");
    const auto flac = writeImportTestStems (stemsFolder.getChildFile ("flac"), ".flac");
    ASSERT_EQ (wav.size(), 3);
    ASSERT_EQ (flac.size(), 3);
    const auto report = freshFolder ("report").getChildFile ("import.xml");

    AppUnderTest app (freshFolder ("home"), display, jack);
    app.setUiSetting ("uiScalePreset", juce::String (uiScaleIndex));
    app.setUiSetting ("lastImportFolder", wav[0].getParentDirectory().getFullPathName());
    app.setEnvironment ("VOREL_TEST_IMPORT_REPORT", report.getFullPathName());
    ASSERT_TRUE (app.start());
    const auto window = app.waitForWindow();
    ASSERT_FALSE (window.isEmpty()) << app.homeFolder().getChildFile ("app.log").loadFileAsString();
    const float scale = vorel::ui::uiScaleFactor (uiScaleIndex);
    ASSERT_EQ (window.getWidth(), juce::roundToInt (700 * scale));

    const auto origin = window.getPosition();
    const XScreenInput input { display, origin, scale };
    const auto layout = Review::computeLayout (window.getWidth(), window.getHeight());
    const auto shots = screenshotFolder();

    // What each round does in the review, in the review's pixels.
    const juce::Point<int> fromCell { 3, 1 }, toCell { 0, 2 };
    auto cellCentre = [&] (juce::Point<int> cell) {
        const auto grid = Review::gridRectFor (layout);
        return origin + juce::Point<float> (grid.getX() + (cell.x + 0.5f) * grid.getWidth() / 5.0f,
                                             grid.getY() + (cell.y + 0.5f) * grid.getHeight() / 4.0f).roundToInt();
    };

    auto round = [&] (const juce::String& name, const juce::Array<juce::File>& stems) {
        SCOPED_TRACE (name.toStdString());
        const auto expected = analyse (stems);
        ASSERT_EQ (expected.hits.size(), 21u);

        // The chooser, every stem in it, then the lead-stem menu: the first row. The chooser lists a folder
        // in the background: each step waits until the list and the file box show what it did.
        juce::String chooserId;
        ASSERT_FALSE (display.findWindow ("Load audio stems", 8000, chooserId).isEmpty()) << "no chooser";
        const auto chooser = display.findWindow ("Load audio stems", 1000);
        const auto at = chooser.getPosition();
        const juce::Rectangle<int> listRows (at.x + 22, at.y + 83, 557, 60), fileBox (at.x + 41, at.y + 425, 538, 22);
        const auto screenFile = shots.getChildFile ("import-" + name + "-0-chooser-screen.png");
        auto screen = [&] { return display.screenshot (screenFile) ? juce::ImageFileFormat::loadFrom (screenFile) : juce::Image(); };
        if (stems[0].getParentDirectory() != wav[0].getParentDirectory())
        {
            // The chooser opens where the last stems came from: type this folder into its path box.
            ASSERT_TRUE (waitUntil ([&] { return lightPixels (screen(), listRows) > 100; }, 10000)) << "the chooser lists nothing";
            const auto before = screen();
            input.click (at + juce::Point<int> (260, 61));
            input.key ("ctrl+a");
            input.type (stems[0].getParentDirectory().getFullPathName());
            input.key ("Return");
            ASSERT_TRUE (waitUntil ([&] { return changedPixels (screen(), before, listRows) > 100; }, 10000)) << "the folder is not listed";
        }
        ASSERT_TRUE (waitUntil ([&] { return lightPixels (screen(), listRows) > 100; }, 10000)) << "the chooser lists nothing";
        input.click (at + juce::Point<int> (90, 94));
        int one = 0;
        ASSERT_TRUE (waitUntil ([&] { return (one = lightPixels (screen(), fileBox)) > 50; }, 10000)) << "the first stem is not chosen";
        input.key ("ctrl+a");
        ASSERT_TRUE (waitUntil ([&] { return lightPixels (screen(), fileBox) > 2 * one; }, 10000)) << "not every stem is chosen";
        app.grabWindow (shots.getChildFile ("import-" + name + "-0-chooser.png"));
        input.key ("Return");
        ASSERT_TRUE (waitUntil ([&] { return input.findWindow ("menu").isNotEmpty(); }, 8000)) << "no lead-stem menu";
        juce::Thread::sleep (300);
        display.screenshot (shots.getChildFile ("import-" + name + "-1-lead-menu-screen.png"));
        input.key ("Down");
        input.key ("Return");

        // The analysis runs as a job, then the review covers the window.
        const auto analysed = shots.getChildFile ("import-" + name + "-2-review.png");
        ASSERT_TRUE (waitUntil ([&] { return reviewShown (app.grabWindow (analysed), layout); }, 20000)) << "no review";
        juce::Thread::sleep (300);
        app.grabWindow (analysed);

        // The ghost note out: click its stretch and press X. The review refits to 5 x 4.
        const auto wave = Review::waveformRectFor (layout);
        const double duration = expected.stemOverviews[0].durationSeconds;
        const double ghost = expected.hits[(size_t) importGhostNote].timeSeconds + 0.02;
        input.click (origin + juce::Point<float> (wave.getX() + (float) (ghost / duration) * wave.getWidth(), wave.getCentreY()).roundToInt());
        input.key ("x");
        app.grabWindow (shots.getChildFile ("import-" + name + "-3-ghost-excluded.png"));

        // The wheel (towards the user) zooms in on the focused hit; FIT shows the whole recording again,
        // drawn as before.
        const auto waveInWindow = wave.toNearestInt();
        AreaWatch waveWatch ([&] { return app.grabWindow (shots.getChildFile ("import-" + name + "-3-ghost-excluded.png")); }, waveInWindow);
        waveWatch.untilResting (5000);
        const auto whole = waveWatch.latest();
        input.moveTo (origin + wave.getCentre().roundToInt());
        input.run ({ "click", "5" });
        input.run ({ "click", "5" });
        const auto zoomed = shots.getChildFile ("import-" + name + "-3-zoomed.png");
        EXPECT_TRUE (waitUntil ([&] { return changedPixels (app.grabWindow (zoomed), whole, waveInWindow) > 2000; }, 5000))
            << "the wheel did not zoom";
        input.click (origin + layout.iconButtons[2].getCentre());
        const auto fitted = shots.getChildFile ("import-" + name + "-3-fit.png");
        EXPECT_TRUE (waitUntil ([&] { return changedPixels (app.grabWindow (fitted), whole, waveInWindow) == 0; }, 5000))
            << "FIT did not show the whole recording as before";

        // Two hits swapped by dragging one onto the other's cell.
        input.drag (cellCentre (fromCell), cellCentre (toCell),
                    [&] { app.grabWindow (shots.getChildFile ("import-" + name + "-4-dragging.png")); });
        // A second drag, taken back with Ctrl+Z: the preview shows the first swap again and the import below
        // holds only that one.
        const auto matrixInWindow = layout.matrixArea;
        AreaWatch matrixWatch ([&] { return app.grabWindow (shots.getChildFile ("import-" + name + "-5-moved.png")); }, matrixInWindow);
        matrixWatch.untilResting (5000);
        const auto moved = matrixWatch.latest();
        input.drag (cellCentre ({ 4, 3 }), cellCentre ({ 4, 0 }), {});
        const auto undone = shots.getChildFile ("import-" + name + "-5-undone.png");
        EXPECT_TRUE (waitUntil ([&] { return changedPixels (app.grabWindow (undone), moved, matrixInWindow) > 200; }, 5000))
            << "the second drag moved nothing";
        input.key ("ctrl+z");
        input.click (cellCentre (toCell)); // the selection of the first swap again (undo keeps the selection)
        EXPECT_TRUE (waitUntil ([&] { return changedPixels (app.grabWindow (undone), moved, matrixInWindow) == 0; }, 5000))
            << "Ctrl+Z did not take the second drag back";

        // CONFIRM IMPORT (Return): the matrix is built as reviewed.
        report.deleteFile();
        input.key ("Return");
        ASSERT_TRUE (waitUntil ([&] { return report.existsAsFile(); }, 30000)) << "no import";
        juce::Thread::sleep (500);
        app.grabWindow (shots.getChildFile ("import-" + name + "-6-imported.png"));
        const auto xml = juce::parseXML (report);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getIntAttribute ("columns"), 5);
        EXPECT_EQ (xml->getIntAttribute ("rows"), 4);
        const auto reviewed = reviewedAsTheUserDoes (expected, fromCell, toCell);
        EXPECT_EQ (takesInReport (*xml), takesOf (reviewed));
        EXPECT_EQ (takesInReport (*xml).size(), 20u);
        juce::StringArray sources;
        for (auto* source : xml->getChildWithTagNameIterator ("SOURCE"))
            sources.add (source->getStringAttribute ("path"));
        juce::StringArray chosen;
        for (const auto& stem : stems)
            chosen.add (stem.getFullPathName());
        EXPECT_EQ (sources, chosen) << "the stems of this round were imported";
    };

    // Round 1: the carousel to IMPORT (two steps left from LIVE), then its action. The window takes input once
    // the label under the pointer lights up; from then on each click steps once (a click repeated on a timeout
    // could be taken twice by a window that is slow to draw), and each step waits until the carousel shows
    // the next page.
    const auto previous = vorel::ui::EditorLayout::carouselLabelCentres[0], centre = vorel::ui::EditorLayout::carouselLabelCentres[1];
    // The page icon between the carousel's arrows, and the label of the previous page under its arrow.
    const auto carousel = (juce::Rectangle<float> (568.0f, 14.0f, 36.0f, 27.0f) * scale).toNearestInt();
    const auto previousLabel = (juce::Rectangle<float> ((float) previous - 22.0f, 48.0f, 44.0f, 12.0f) * scale).toNearestInt();
    const auto carouselShot = shots.getChildFile ("import-carousel.png");
    const auto grabCarousel = [&] { return app.grabWindow (carouselShot); };
    AreaWatch label (grabCarousel, previousLabel), page (grabCarousel, carousel);
    ASSERT_TRUE (label.litBy ([&] { input.moveTo (input.design (previous, 54)); }, 0, 10000, 60000))
        << "the label under the pointer never lit up: the window takes no input";
    auto stepBack = [&] { return page.litBy ([&] { input.click (input.design (previous, 54)); }, 60, 10000, 60000); };
    ASSERT_TRUE (stepBack()) << "the carousel did not go to the export page";
    ASSERT_TRUE (stepBack()) << "the carousel did not go to the import page";
    page.untilResting (10000);
    input.click (input.design (centre, 54));
    round ("wav", wav);
    if (HasFatalFailure())
        return;

    // Round 2: IMPORT again asks before the recorded matrix is replaced.
    vorel::ui::ChoiceDialogComponent same ("REPLACE CURRENT MATRIX",
                                           "The current matrix contains 20 unexported samples.\nLoading new audio will replace the entire matrix.",
                                           "REPLACE", "CANCEL", {}, {});
    same.setSize (window.getWidth(), window.getHeight());
    const auto replace = same.getButton (0).getBounds();
    input.click (input.design (centre, 54));
    const auto question = shots.getChildFile ("import-replace-question.png");
    ASSERT_TRUE (waitUntil ([&] { return accentPixels (app.grabWindow (question), replace) > replace.getWidth(); }, 10000))
        << "no REPLACE CURRENT MATRIX question";
    input.click (origin + replace.getCentre());
    round ("flac", flac);

    EXPECT_TRUE (app.isRunning());
    // The imported matrix is not saved: quitting asks, and DON'T SAVE quits.
    EXPECT_EQ (app.quitWithoutSaving(), 0);
}
