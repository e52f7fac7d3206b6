/*
 * Tests the interface settings store through its free functions and, where the place or form on
 * disk matters, through the file's text or a separate juce::PropertiesFile. The fixture deletes
 * the normal settings file first, so a value found there was put there by the test itself. Setting
 * VOREL_UI_TEST_DIRECTORY sends some keys to a second file, which is why the tests about
 * remembered folders take hold of that variable. The last test leaves the fixture and the
 * accessors aside and saves a PropertiesFile while another thread keeps reading it.
 */
#include "support/ScopedEnv.h"

#include "platform/Paths.h"
#include "settings/UiSettings.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vorel;
using namespace vorel::settings;
using vorel::test::ScopedEnv;

namespace
{
class UiSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::interfaceSettingsFile().deleteFile();
    }
};

juce::String fileText (const juce::File& f) { return f.loadFileAsString(); }
} // namespace

TEST_F (UiSettingsTest, LivesInTheXdgInterfaceFolderWithJuceOptions)
{
    const auto options = uiSettingsOptions();
    EXPECT_EQ (options.applicationName, "Vorel UI");
    EXPECT_EQ (options.filenameSuffix, ".settings");
    EXPECT_EQ (options.millisecondsBeforeSaving, 0);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (options.getDefaultFile(), platform::configHome().getChildFile ("Talver Sound/Vorel/Vorel UI.settings"));
    EXPECT_EQ (uiSettingsFile(), platform::interfaceSettingsFile());

    // A plain juce::PropertiesFile built from the options reads what the accessors write.
    ASSERT_TRUE (setUiValue (keys::uiScalePreset, "2"));
    // Built after the write because a PropertiesFile reads its file on construction. The
    // fallbacks, 0 here and in getUiInt, differ from the stored 2, so a failed lookup cannot pass
    // for a hit.
    juce::PropertiesFile props (uiSettingsOptions());
    EXPECT_EQ (props.getIntValue (keys::uiScalePreset), 2);
    EXPECT_EQ (getUiInt (keys::uiScalePreset, 0), 2);
    EXPECT_EQ (getUiInt ("missing", 7), 7);
}

TEST_F (UiSettingsTest, WritesReplaceTheFileAndKeepOtherKeys)
{
    ASSERT_TRUE (setUiValue ("a", "1"));
    ASSERT_TRUE (setUiValue ("B", "two"));
    EXPECT_EQ (getUiValue ("a"), "1");
    EXPECT_EQ (getUiValue ("A", "none"), "none") << "keys are case-sensitive";
    ASSERT_TRUE (removeUiValue ("a"));
    EXPECT_FALSE (hasUiValue ("a"));
    EXPECT_EQ (getUiValue ("B"), "two");

    // XML values are kept as JUCE keeps them and read back as the same element.
    const juce::String xml = "<NAMING_LAYOUT version=\"1\"><ITEM text=\"{rr:02}\"/></NAMING_LAYOUT>";
    ASSERT_TRUE (setUiValue (keys::exportNamingLayout, xml));
    auto back = juce::parseXML (getUiValue (keys::exportNamingLayout));
    ASSERT_NE (back, nullptr);
    // Compared as elements, not as text, since JUCE embeds a value that parses as XML as a child
    // element and may print it with other white space. With false, the attribute order has to
    // match too.
    EXPECT_TRUE (back->isEquivalentTo (juce::parseXML (xml).get(), false));

    // Nothing temporary is left beside the file.
    const auto folder = uiSettingsFile().getParentDirectory();
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, ".Vorel UI.settings*").size(), 0);
}

TEST_F (UiSettingsTest, MalformedFileReadsAsEmpty)
{
    uiSettingsFile().getParentDirectory().createDirectory();
    // The tail is a well-formed VALUE for x, so getting the default shows that the text as a whole
    // is rejected and no entry is salvaged from it.
    ASSERT_TRUE (uiSettingsFile().replaceWithText ("\x01\x02 not a properties file <VALUE name=\"x\" val=\"1\"/>"));
    EXPECT_EQ (getUiValue ("x", "default"), "default");
    EXPECT_EQ (loadExportNamingTemplate(), defaultNamingTemplate);
}

TEST_F (UiSettingsTest, NamingTemplateAndLayout)
{
    struct Case { const char* stored; const char* expected; };
    // Blank text counts as no template at load: three spaces and an empty string both give the
    // default. In the last row the outer spaces go and the rest is kept, so a template other than
    // the default passes through.
    const Case cases[] = {
        { "{instrument}_{slot_name}_V{velocity:02}_RR{rr:02}", defaultNamingTemplate },
        { "   ", defaultNamingTemplate },
        { "", defaultNamingTemplate },
        { "  {instrument}_{rr}  ", "{instrument}_{rr}" },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (setUiValue (keys::exportNamingTemplate, c.stored));
        EXPECT_EQ (loadExportNamingTemplate(), c.expected) << "stored: '" << c.stored << "'";
    }
    removeUiValue (keys::exportNamingTemplate);
    EXPECT_EQ (loadExportNamingTemplate(), defaultNamingTemplate);

    saveExportNaming (" {instrument} ", "<NAMING_LAYOUT version=\"1\"/>");
    EXPECT_EQ (getUiValue (keys::exportNamingTemplate), " {instrument} ") << "stored untrimmed";
    EXPECT_EQ (loadExportNamingTemplate(), "{instrument}");
    EXPECT_TRUE (loadExportNamingLayout().contains ("NAMING_LAYOUT"));

    saveExportNaming ("  ", "  ");
    // On saving, a blank template is replaced by the default text itself, so the key stays
    // present; a blank layout takes its key away instead.
    EXPECT_EQ (getUiValue (keys::exportNamingTemplate), defaultNamingTemplate);
    EXPECT_FALSE (hasUiValue (keys::exportNamingLayout)) << "an empty layout removes the key";
    EXPECT_EQ (loadExportNamingLayout(), "");
}

TEST_F (UiSettingsTest, TestDirectoryMovesOnlyTheRememberedExportAndProjectFolders)
{
    const auto testFolder = vorel::test::freshFolder ("ui-test-dir");
    const auto exportFolder = vorel::test::freshFolder ("exports");
    const auto importFolder = vorel::test::freshFolder ("imports");
    const auto projectFile = vorel::test::freshFolder ("projects").getChildFile ("a.vorel");
    // storeFolder refuses a path that does not exist, so the project file has to be real before it
    // is handed over below.
    ASSERT_TRUE (projectFile.replaceWithText ("x"));

    {
        ScopedEnv env ("VOREL_UI_TEST_DIRECTORY", testFolder.getFullPathName().toRawUTF8());
        EXPECT_EQ (createUiSettingsOptions().getDefaultFile(), testFolder.getChildFile ("Vorel UI.settings"));
        // The two option builders part here: createUiSettingsOptions follows the variable,
        // uiSettingsOptions keeps to the normal file.
        EXPECT_EQ (uiSettingsOptions().getDefaultFile(), platform::interfaceSettingsFile());

        ASSERT_TRUE (storeFolder (keys::lastExportFolder, exportFolder));
        ASSERT_TRUE (storeFolder (keys::lastProjectFolder, projectFile));
        ASSERT_TRUE (storeFolder (keys::lastImportFolder, importFolder));
        ASSERT_TRUE (setUiValue (keys::exportPackage, "<EXPORT_PACKAGE raw=\"1\"/>", UiFile::testDirectory));
        saveExportNaming ("{instrument}", "");
        ASSERT_TRUE (setUiValue ("virtualInstrumentMidiNote", "38"));

        EXPECT_EQ (getFolder (keys::lastExportFolder), exportFolder);
        EXPECT_EQ (getFolder (keys::lastProjectFolder), projectFile.getParentDirectory());
        EXPECT_EQ (getFolder (keys::lastImportFolder), importFolder);

        // getFolder finds its value wherever the key is routed, so the split between the two files
        // is checked in their text.
        const auto testText = fileText (testFolder.getChildFile ("Vorel UI.settings"));
        EXPECT_TRUE (testText.contains ("lastExportFolder"));
        EXPECT_TRUE (testText.contains ("lastProjectFolder"));
        EXPECT_TRUE (testText.contains ("exportPackage"));
        EXPECT_FALSE (testText.contains ("lastImportFolder"));
        EXPECT_FALSE (testText.contains ("exportNamingTemplate"));
        EXPECT_FALSE (testText.contains ("virtualInstrument"));

        const auto normalText = fileText (platform::interfaceSettingsFile());
        EXPECT_TRUE (normalText.contains ("lastImportFolder"));
        EXPECT_TRUE (normalText.contains ("exportNamingTemplate"));
        EXPECT_TRUE (normalText.contains ("virtualInstrumentMidiNote"));
        EXPECT_FALSE (normalText.contains ("lastExportFolder"));
        EXPECT_FALSE (normalText.contains ("lastProjectFolder"));
    }

    // A relative test folder lies below the application-data folder.
    ScopedEnv env ("VOREL_UI_TEST_DIRECTORY", "relative/ui");
    EXPECT_EQ (createUiSettingsOptions().getDefaultFile(),
               platform::configHome().getChildFile ("relative/ui/Vorel UI.settings"));
}

TEST_F (UiSettingsTest, RememberedFolders)
{
    ScopedEnv env ("VOREL_UI_TEST_DIRECTORY", nullptr);
    EXPECT_EQ (getFolder (keys::lastExportFolder), platform::documentsFolder());
    EXPECT_EQ (getFolder (keys::lastImportFolder), platform::musicFolder());

    const auto folder = vorel::test::freshFolder ("remembered");
    ASSERT_TRUE (storeFolder (keys::lastExportFolder, folder));
    EXPECT_EQ (getFolder (keys::lastExportFolder), folder);

    // A path that does not exist stores nothing; the old value stays.
    EXPECT_FALSE (storeFolder (keys::lastExportFolder, folder.getChildFile ("missing/deeper")));
    EXPECT_EQ (getUiValue (keys::lastExportFolder), folder.getFullPathName());

    // A remembered folder that was deleted falls back to the default.
    ASSERT_TRUE (folder.deleteRecursively());
    // Nothing rewrites the setting between the deletion and this read, so getFolder itself has to
    // check that the folder still exists.
    EXPECT_EQ (getFolder (keys::lastExportFolder), platform::documentsFolder());
}

// The application settings are saved by replacing the file: a reader never finds it missing or cut short,
// and what was set comes back.
TEST (ApplicationSettingsFile, SavesReplaceTheFileWhole)
{
    const auto folder = juce::File::createTempFile ("settings-save");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("Vorel.settings");
    juce::PropertiesFile props (vorel::platform::propertiesOptionsFor (file, -1));
    props.setValue ("windowX", 10);
    // The file has to exist before the reader starts, or its first reads would be counted as
    // broken.
    ASSERT_TRUE (vorel::settings::savePropertiesFile (props));
    EXPECT_FALSE (props.needsToBeSaved());

    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 }, broken { 0 };
    std::thread reader ([&] {
        while (! stop.load())
        {
            // A missing file loads as an empty string and a cut one lacks its closing tag; neither
            // parses, so both add to broken.
            const auto doc = juce::parseXML (file.loadFileAsString());
            if (doc == nullptr || ! doc->hasTagName ("PROPERTIES"))
                broken.fetch_add (1);
            reads.fetch_add (1);
        }
    });
    juce::String big;
    // Makes a value of 20890 characters: 2000 times 7 for the word and its spaces, plus 6890
    // digits. A write of that size leaves more time for a reader to catch it half done.
    for (int i = 0; i < 2000; ++i)
        big << "state " << i << " ";
    for (int i = 0; i < 200; ++i)
    {
        // windowX differs in each round, so there is a change to save even though filler and
        // audioSetup stay the same from the second round on.
        props.setValue ("windowX", i);
        props.setValue ("filler", big);
        props.setValue ("audioSetup", "<DEVICESETUP deviceType=\"ALSA\" audioInputDeviceName=\"Studio\"/>");
        ASSERT_TRUE (vorel::settings::savePropertiesFile (props));
    }
    // The reader has to end before its counters are judged and before the folder is deleted.
    stop = true;
    reader.join();
    // Without a single read the zero in broken would prove nothing.
    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (broken.load(), 0);

    // A second object reads from disk, so the checks cannot be met by values still held in props.
    // The loop ended at i = 199.
    juce::PropertiesFile reread (vorel::platform::propertiesOptionsFor (file, -1));
    EXPECT_EQ (reread.getIntValue ("windowX"), 199);
    EXPECT_EQ (reread.getValue ("filler"), big);
    const auto setup = reread.getXmlValue ("audioSetup");
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->getStringAttribute ("audioInputDeviceName"), "Studio");
    folder.deleteRecursively();
}
