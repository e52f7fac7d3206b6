// The editor's accessors of the interface settings file and the cell panel's small text and number rules.
#include "editor/EditorSettings.h"
#include "support/ScopedEnv.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vorel;

namespace
{
// Checks the editor's load and save functions against the real settings files on disk, then its
// label and ruler functions on plain numbers. Tests that touch the files first create a
// FreshUiSettings, which deletes both files, so the first load sees nothing stored. From there a
// test writes raw text and reads it through a loader, or saves through the editor and reads the
// raw text, so a correction made on one side can't hide a missing one on the other. The files are
// shared state, so these tests must not run at the same time on the same files.
struct FreshUiSettings
{
    FreshUiSettings()
    {
        settings::uiSettingsFile().deleteFile();
        settings::uiSettingsFile (settings::UiFile::testDirectory).deleteFile();
    }
    ~FreshUiSettings() { settings::uiSettingsFile().deleteFile(); }
};
} // namespace

TEST (EditorSettings, UiScalePreset)
{
    FreshUiSettings fresh;
    EXPECT_EQ (loadUiScalePreset(), -1);
    // Numbers outside 0 to 2 go to the nearest end (7 gives 2, -3 gives 0). Text without a number
    // counts as 0, not as the -1 of a missing key.
    const std::pair<const char*, int> stored[] = { { "0", 0 }, { "1", 1 }, { "2", 2 }, { "7", 2 }, { "-3", 0 }, { "wide", 0 } };
    for (const auto& [text, expected] : stored)
    {
        settings::setUiValue (settings::keys::uiScalePreset, text);
        EXPECT_EQ (loadUiScalePreset(), expected) << text;
    }
    // Saving limits the value too; the raw text is read because the loader would also turn a
    // stored 9 into 2.
    saveUiScalePreset (9);
    EXPECT_EQ (settings::getUiValue (settings::keys::uiScalePreset), "2");
    saveUiScalePreset (-4);
    EXPECT_EQ (settings::getUiValue (settings::keys::uiScalePreset), "0");
    EXPECT_EQ (uiScaleFactorForPreset (1), 1.5f);
    EXPECT_EQ (uiScaleFactorForPreset (2), 2.0f);
    // Out of range gives 1.0, not the nearest factor, so the -1 of a missing preset can be passed
    // straight in.
    EXPECT_EQ (uiScaleFactorForPreset (-1), 1.0f);
    EXPECT_EQ (uiScaleFactorForPreset (3), 1.0f);
}

TEST (EditorSettings, UiScalePresetIgnoresTheTestDirectory)
{
    FreshUiSettings fresh;
    const auto elsewhere = test::freshFolder ("uitest");
    // Set after the fixture has cleared the usual file, and restored before the fixture deletes it
    // again.
    test::ScopedEnv env ("VOREL_UI_TEST_DIRECTORY", elsewhere.getFullPathName().toRawUTF8());
    saveUiScalePreset (1);
    EXPECT_TRUE (settings::uiSettingsFile().existsAsFile());
    EXPECT_FALSE (elsewhere.getChildFile ("Vorel UI.settings").existsAsFile());
    EXPECT_EQ (loadUiScalePreset(), 1);
}

TEST (EditorSettings, NamingTemplateAndLayout)
{
    FreshUiSettings fresh;
    const juce::String defaultTemplate = "{instrument}_{slot_name}_{velocity:02}_{rr:02}";
    EXPECT_EQ (loadExportNamingTemplate(), defaultTemplate);
    // Blank text and the pattern with the literal V and RR prefixes both load as the default;
    // other patterns only lose their outer spaces.
    const std::pair<const char*, juce::String> cases[] = {
        { "   ", defaultTemplate },
        { "{instrument}_{slot_name}_V{velocity:02}_RR{rr:02}", defaultTemplate },
        { "  {instrument}-{rr}  ", "{instrument}-{rr}" },
    };
    for (const auto& [stored, expected] : cases)
    {
        settings::setUiValue (settings::keys::exportNamingTemplate, stored);
        EXPECT_EQ (loadExportNamingTemplate(), expected) << stored;
    }

    saveExportNaming ("{mix}", "<LAYOUT/>");
    EXPECT_EQ (loadExportNamingTemplate(), "{mix}");
    EXPECT_TRUE (settings::hasUiValue (settings::keys::exportNamingLayout));
    // A blank template is stored as the default's full text, not as an empty value.
    saveExportNaming ("  ", "   ");
    EXPECT_EQ (settings::getUiValue (settings::keys::exportNamingTemplate), defaultTemplate);
    EXPECT_FALSE (settings::hasUiValue (settings::keys::exportNamingLayout)) << "an empty layout removes the key";
}

TEST (EditorSettings, ExportOptionsFallBackToTheOlderKeyAndTakeTheStoredTemplate)
{
    FreshUiSettings fresh;
    EXPECT_EQ (loadExportOptions().instrument, exporting::Options().instrument);

    exporting::Options older;
    older.instrument = "Older";
    older.rawTemplate = "{instrument}_old";
    // The older key lives in the test directory's file, the new one in the ordinary file.
    settings::setUiValue (settings::keys::exportPackage, older.toXml()->toString(), settings::UiFile::testDirectory);
    EXPECT_EQ (loadExportOptions().instrument, "Older");
    EXPECT_EQ (loadExportOptions().rawTemplate, loadExportNamingTemplate()) << "the stored template always wins";

    exporting::Options current;
    current.instrument = "Kick";
    current.bits = 16;
    saveExportOptions (current);
    EXPECT_TRUE (settings::hasUiValue (settings::keys::exportNamingProfiles));
    EXPECT_EQ (loadExportOptions().instrument, "Kick") << "once the new key exists the older one is ignored";
    EXPECT_EQ (loadExportOptions().bits, 16);
    EXPECT_EQ (settings::getUiValue (settings::keys::exportPackage, {}, settings::UiFile::testDirectory).isEmpty(), false)
        << "the older key is never removed here";

    // "Older" is still stored at this point, so this also shows that a broken new value doesn't
    // bring the older key back.
    settings::setUiValue (settings::keys::exportNamingProfiles, "<not xml");
    EXPECT_EQ (loadExportOptions().instrument, exporting::Options().instrument) << "an unreadable text gives the defaults";
}

TEST (EditorSettings, LastImportFolder)
{
    FreshUiSettings fresh;
    const auto folder = test::freshFolder ("stems");
    const auto file = folder.getChildFile ("kick.wav");
    file.replaceWithText ("x");
    saveLastImportFolder (file);
    EXPECT_EQ (loadLastImportFolder(), folder);
    // The folder saved before must survive this call.
    saveLastImportFolder (folder.getChildFile ("missing/deeper/file.wav"));
    EXPECT_EQ (loadLastImportFolder(), folder) << "a path whose folder does not exist stores nothing";
    folder.deleteRecursively();
    EXPECT_NE (loadLastImportFolder(), folder) << "a folder that is gone falls back to Music";
}

TEST (EditorSettings, SampleFormatRulerAndMillisecondTexts)
{
    const juce::String emDash (juce::CharPointer_UTF8 ("\xe2\x80\x94"));
    EXPECT_EQ (formatSampleFormatLabel (48000.0, 24), "48 kHz  |  24 bit");
    EXPECT_EQ (formatSampleFormatLabel (44100.0, -32), "44.1 kHz  |  32-bit float");
    // A negative depth means float and 0 an unknown depth; a rate of 0 or less empties the whole
    // label.
    EXPECT_EQ (formatSampleFormatLabel (96000.0, 0), "96 kHz  |  bit depth " + emDash);
    EXPECT_EQ (formatSampleFormatLabel (88200.0, 16), "88.2 kHz  |  16 bit");
    EXPECT_EQ (formatSampleFormatLabel (0.0, 24), "");
    EXPECT_EQ (formatSampleFormatLabel (-1.0, 24), "");

    // Steps are 1, 2 or 5 times a power of ten: 100 over a width of 420 gives 20, so five steps of
    // 84 each.
    EXPECT_DOUBLE_EQ (chooseRulerStep (100.0, 420.0), 20.0);
    EXPECT_DOUBLE_EQ (chooseRulerStep (100.0, 60.0), 50.0);
    EXPECT_DOUBLE_EQ (chooseRulerStep (1.0, 200.0), 0.5);
    EXPECT_DOUBLE_EQ (chooseRulerStep (1000.0, 168.0), 500.0);
    // An empty range still gets a step above zero.
    EXPECT_DOUBLE_EQ (chooseRulerStep (0.0, 168.0), 0.000001);

    // The second argument sets the decimals: 5 gives none, 0.5 one, 0.05 two, and 0.0001 stops at
    // three.
    EXPECT_EQ (formatMillisecondsLabel (12.0, 5.0), "12ms");
    EXPECT_EQ (formatMillisecondsLabel (0.25, 0.05), "0.25ms");
    EXPECT_EQ (formatMillisecondsLabel (0.12345, 0.0001), "0.123ms");
    EXPECT_EQ (formatMillisecondsLabel (1.5, 0.5), "1.5ms");
    EXPECT_EQ (formatMillisecondsLabel (-0.0000001, 0.5), "0.0ms") << "no negative zero";
}
