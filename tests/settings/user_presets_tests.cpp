/*
 * Checks the user preset file, the store that edits it and the snapshot text that tells whether a
 * preset was changed. File tests write XML by hand, read it with readUserPresets and compare
 * names, problem messages and the file's bytes; store tests go through load, store, save and a
 * second store on the same file. The processor tests take real settings from a harness, as the
 * reference for checking a file or as the source and target of a preset. A bad entry costs that
 * entry alone, with a message, while its neighbours load.
 */
#include "platform/Paths.h"
#include "settings/UserPresets.h"
#include "support/ProcessorHarness.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vorel::settings;

namespace
{
juce::File writeFile (const juce::String& name, const juce::String& text)
{
    auto f = vorel::test::freshFolder ("presets").getChildFile (name);
    // EXPECT, not ASSERT, as googletest's ASSERT macros cannot be used in a function that returns
    // a value.
    EXPECT_TRUE (f.replaceWithText (text));
    return f;
}

std::string bytesOf (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    // Takes the length from the block, so control characters and line ends count as they are;
    // reading as text could decode them and hide a change.
    return std::string (static_cast<const char*> (b.getData()), b.getSize());
}

// The attributes go into the markup as given, so they need valid XML: columns="3" yields a
// VOREL_STATE with schemaVersion 5 and columns 3, while malformed text would make parseXML return
// null.
std::unique_ptr<juce::XmlElement> state (const juce::String& attributes = {})
{
    return juce::parseXML ("<VOREL_STATE schemaVersion=\"5\" " + attributes + "/>");
}

// Keeps the order and the case, so comparing the result checks both along with which presets are
// there.
juce::StringArray namesOf (const std::vector<UserPreset>& presets)
{
    juce::StringArray names;
    for (const auto& p : presets)
        names.add (p.name);
    return names;
}
} // namespace

TEST (UserPresetsFile, Location)
{
    EXPECT_EQ (getUserPresetsFile(), vorel::platform::configHome().getChildFile ("Talver/Vorel/UserPresets.xml"));
}

TEST (UserPresetsFile, ReadingRulesForNamesAndEntries)
{
    const auto file = writeFile ("UserPresets.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<vorel_user_presets>
  <preset name="  Kick Room  "><vorel_state schemaVersion="5" columns="3"/><audio_setup outputDevice="X"/></preset>
  <PRESET name="default"><VOREL_STATE/></PRESET>
  <PRESET name="DeFaUlT "><VOREL_STATE/></PRESET>
  <PRESET name="   "><VOREL_STATE/></PRESET>
  <PRESET><VOREL_STATE/></PRESET>
  <PRESET name="Snare"><VOREL_STATE columns="1"/><VOREL_STATE columns="2"/></PRESET>
  <PRESET name="snare"><OTHER/><VOREL_STATE columns="4"/></PRESET>
  <PRESET name="Only setup"><AUDIO_SETUP/></PRESET>
  <SOMETHING name="ignored"><VOREL_STATE/></SOMETHING>
</vorel_user_presets>
)");
    const auto before = bytesOf (file);
    const auto result = readUserPresets (file);
    // Of nine entries three are kept. Names are trimmed, so DeFaUlT with a trailing space still
    // counts as the reserved name; tags match in lower case too; and Snare and snare both stay,
    // since reading does not merge names that differ by case, unlike storePreset.
    EXPECT_EQ (namesOf (result.presets), juce::StringArray ({ "Kick Room", "Snare", "snare" }));
    EXPECT_EQ (result.presets[0].state->getIntAttribute ("columns"), 3);
    ASSERT_NE (result.presets[0].audioSetup, nullptr);
    EXPECT_EQ (result.presets[0].audioSetup->getStringAttribute ("outputDevice"), "X");
    EXPECT_EQ (result.presets[1].state->getIntAttribute ("columns"), 1) << "the first VOREL_STATE counts";
    EXPECT_EQ (result.presets[1].audioSetup, nullptr);
    EXPECT_EQ (result.presets[2].state->getIntAttribute ("columns"), 4);
    // The entry without settings is named; unnamed and DEFAULT entries go without a message.
    ASSERT_EQ (result.problems.size(), 1);
    EXPECT_TRUE (result.problems[0].contains ("Only setup"));
    EXPECT_TRUE (result.damaged);
    EXPECT_EQ (bytesOf (file), before) << "reading never changes the file";
}

TEST (UserPresetsFile, UnreadableFilesLoadNothingAndSaySo)
{
    struct Case { const char* name; const char* text; };
    const Case cases[] = {
        { "garbage", "\x01\x02 this is not XML" },
        { "wrong root", "<?xml version=\"1.0\"?><PRESETS><PRESET name=\"A\"><VOREL_STATE/></PRESET></PRESETS>" },
        { "empty", "" },
    };
    for (const auto& c : cases)
    {
        const auto file = writeFile ("UserPresets.xml", c.text);
        const auto before = bytesOf (file);
        const auto result = readUserPresets (file);
        // The wrong-root file holds a usable PRESET, yet nothing is taken from it, because the
        // root tag does not match.
        EXPECT_TRUE (result.presets.empty()) << c.name;
        ASSERT_EQ (result.problems.size(), 1) << c.name;
        EXPECT_TRUE (result.problems[0].startsWith ("UserPresets.xml ")) << result.problems[0];
        EXPECT_TRUE (result.problems[0].contains ("left unchanged")) << result.problems[0];
        EXPECT_EQ (bytesOf (file), before) << c.name;
    }

    // No file, or a folder in its place: no presets and nothing to report.
    const auto folder = vorel::test::freshFolder ("presets-folder");
    EXPECT_TRUE (readUserPresets (folder.getChildFile ("UserPresets.xml")).problems.isEmpty());
    folder.getChildFile ("UserPresets.xml").createDirectory();
    const auto asFolder = readUserPresets (folder.getChildFile ("UserPresets.xml"));
    EXPECT_TRUE (asFolder.presets.empty());
    EXPECT_TRUE (asFolder.problems.isEmpty());
}

TEST (UserPresetsFile, HostileEntriesAreDroppedAndReported)
{
    const auto file = writeFile ("UserPresets.xml", R"(<VOREL_USER_PRESETS>
  <PRESET name="Good"><VOREL_STATE columns="4" retriggerMs="70.5"/>
    <AUDIO_SETUP sampleRate="48000.0"><OUTPUT_CHANNELS useDefault="0"><CHANNEL index="1"/></OUTPUT_CHANNELS></AUDIO_SETUP></PRESET>
  <PRESET name="NaN"><VOREL_STATE manualNoiseFloorDb="nan"/></PRESET>
  <PRESET name="Inf"><VOREL_STATE><SLOTS><SLOT gainDb="-inf"/></SLOTS></VOREL_STATE></PRESET>
  <PRESET name="Overflow"><VOREL_STATE previewBpm="1e999"/></PRESET>
  <PRESET name="Huge channel"><VOREL_STATE/>
    <AUDIO_SETUP><OUTPUT_CHANNELS><CHANNEL index="4000000000"/></OUTPUT_CHANNELS></AUDIO_SETUP></PRESET>
  <PRESET name="Bad rate"><VOREL_STATE/><AUDIO_SETUP sampleRate="inf"/></PRESET>
  <PRESET name="Words"><VOREL_STATE columns="many" name="Info"/></PRESET>
</VOREL_USER_PRESETS>)");
    const auto before = bytesOf (file);
    const auto result = readUserPresets (file);
    // Text that is not a number is left to the state reader's defaults.
    EXPECT_EQ (namesOf (result.presets), juce::StringArray ({ "Good", "Words" }));
    ASSERT_EQ (result.problems.size(), 5) << result.problems.joinIntoString ("\n");
    // The messages come in file order. The quotes belong to the pattern, so "Inf" cannot match a
    // longer name. 1e999 is beyond the largest double, about 1.8e308, and so turns infinite;
    // 4000000000 is finite but above 2147483647, the largest 32-bit int, hence the other wording
    // checked below.
    const char* named[] = { "\"NaN\"", "\"Inf\"", "\"Overflow\"", "\"Huge channel\"", "\"Bad rate\"" };
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (result.problems[i].contains (named[i])) << result.problems[i];
    EXPECT_TRUE (result.problems[0].contains ("manualNoiseFloorDb"));
    EXPECT_TRUE (result.problems[3].contains ("out of range"));
    EXPECT_EQ (bytesOf (file), before);
}

TEST (UserPresetsFile, WriteFormAndRoundTrip)
{
    std::vector<UserPreset> presets;
    presets.emplace_back ("Kick", state ("columns=\"3\""), juce::parseXML ("<AUDIO_SETUP outputDevice=\"Out\"/>"));
    // The ampersand and angle brackets have to be escaped in the attribute and come back
    // unchanged.
    presets.emplace_back ("Snare & <Toms>", state(), nullptr);
    presets.emplace_back ("  ", state(), nullptr);        // not written: blank name
    presets.emplace_back ("No state", nullptr, nullptr);  // not written: no state

    // This folder does not exist yet; writing has to create it.
    const auto folder = vorel::test::freshFolder ("presets-write").getChildFile ("deeper");
    const auto file = folder.getChildFile ("UserPresets.xml");
    const auto written = writeUserPresets (file, presets);
    ASSERT_TRUE (written.wasOk()) << written.getErrorMessage();

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n")) << "CR LF line ends only";
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 1) << "no temporary file left";

    const auto back = readUserPresets (file);
    EXPECT_TRUE (back.problems.isEmpty());
    ASSERT_EQ (namesOf (back.presets), juce::StringArray ({ "Kick", "Snare & <Toms>" }));
    EXPECT_TRUE (back.presets[0].state->isEquivalentTo (presets[0].state.get(), false));
    EXPECT_TRUE (back.presets[0].audioSetup->isEquivalentTo (presets[0].audioSetup.get(), false));
    EXPECT_EQ (back.presets[1].audioSetup, nullptr);

    // A file that cannot be replaced (a folder holds its name) is left as it is.
    const auto blocked = vorel::test::freshFolder ("presets-blocked").getChildFile ("UserPresets.xml");
    ASSERT_TRUE (blocked.createDirectory());
    EXPECT_FALSE (writeUserPresets (blocked, presets));
    EXPECT_TRUE (blocked.isDirectory());
    // The directory itself is not counted by findFiles, so a hit would be a temporary file left
    // from the failed write.
    EXPECT_EQ (blocked.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*").size(), 0);
}

TEST (UserPresetStore, StoreReplacesByNameIgnoringCase)
{
    UserPresetStore store (vorel::test::freshFolder ("store").getChildFile ("UserPresets.xml"));
    EXPECT_EQ (store.currentPresetName, "DEFAULT");
    EXPECT_TRUE (store.loadUserPresets().isEmpty());

    EXPECT_TRUE (store.storePreset (" Kick ", state ("columns=\"1\""), nullptr));
    EXPECT_TRUE (store.storePreset ("Snare", state ("columns=\"2\""), nullptr));
    EXPECT_TRUE (store.storePreset ("KICK", state ("columns=\"3\""), juce::parseXML ("<AUDIO_SETUP/>")));
    // " Kick " was trimmed, so KICK finds it at index 0 and replaces its name, state and audio
    // setup there; Snare keeps index 1.
    EXPECT_EQ (namesOf (store.userPresets), juce::StringArray ({ "KICK", "Snare" })) << "replaced in place, new case";
    EXPECT_EQ (store.userPresets[0].state->getIntAttribute ("columns"), 3);
    EXPECT_NE (store.userPresets[0].audioSetup, nullptr);
    EXPECT_EQ (store.currentPresetName, "KICK");

    for (const char* bad : { "", "   ", "default", " DEFAULT " })
        EXPECT_FALSE (store.storePreset (bad, state(), nullptr)) << bad;
    EXPECT_FALSE (store.storePreset ("No state", nullptr, nullptr));
    EXPECT_EQ (store.userPresets.size(), 2u);
    EXPECT_EQ (store.currentPresetName, "KICK");

    ASSERT_TRUE (store.saveUserPresets());
    // A second store starts empty, so its presets can only have come from the saved file.
    UserPresetStore again (store.getFile());
    EXPECT_TRUE (again.loadUserPresets().isEmpty());
    EXPECT_EQ (namesOf (again.userPresets), juce::StringArray ({ "KICK", "Snare" }));
    // findPreset ignores case and gives an index; -1 stands for no match.
    EXPECT_EQ (again.findPreset ("snare"), 1);
    EXPECT_EQ (again.findPreset ("Toms"), -1);
}

TEST (UserPresetStore, SavingAfterADamagedLoadKeepsTheOldFileAside)
{
    const auto file = writeFile ("UserPresets.xml",
                                 "<VOREL_USER_PRESETS><PRESET name=\"A\"><VOREL_STATE/></PRESET>"
                                 "<PRESET name=\"B\"><VOREL_STATE x=\"nan\"/></PRESET></VOREL_USER_PRESETS>");
    const auto original = bytesOf (file);
    UserPresetStore store (file);
    EXPECT_EQ (store.loadUserPresets().size(), 1);
    // B was dropped at load, so the list now holds A and C and a plain save would lose B for good.
    // That is why the former bytes are expected under UserPresets.damaged.xml.
    ASSERT_TRUE (store.storePreset ("C", state(), nullptr));
    ASSERT_TRUE (store.saveUserPresets());
    EXPECT_EQ (bytesOf (file.getSiblingFile ("UserPresets.damaged.xml")), original);
    UserPresetStore again (file);
    EXPECT_TRUE (again.loadUserPresets().isEmpty());
    EXPECT_EQ (namesOf (again.userPresets), juce::StringArray ({ "A", "C" }));
}

TEST (PresetSnapshot, SingleLineTextOfStateAndAudioSetup)
{
    // The character reference parses to a real line break in the attribute. The writer has to
    // escape it again to stay on one line, and parsing must restore it.
    const auto s = state ("name=\"line1&#10;line2\"");
    juce::XmlElement audio ("AUDIO_SETUP");
    audio.setAttribute ("outputDevice", "Out");
    const auto text = presetSnapshotText (*s, audio);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VOREL_PRESET_SNAPSHOT>"));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // The order is fixed because snapshots are compared as text: the same settings in another
    // order would count as a change.
    EXPECT_LT (text.indexOf ("<VOREL_STATE"), text.indexOf ("<AUDIO_SETUP"));
    auto parsed = juce::parseXML (text);
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (parsed->getChildElement (0)->getStringAttribute ("name"), "line1\nline2");
}

TEST (PresetSnapshot, ProcessorSnapshotIsStableAndFollowsChanges)
{
    vorel::test::ProcessorHarness h;
    auto& p = h.session();
    UserPresetStore store (vorel::test::freshFolder ("snapshot").getChildFile ("UserPresets.xml"));
    PendingAudioRoutes pending;
    store.takeSnapshot (p, pending);
    EXPECT_FALSE (store.presetSnapshot.isEmpty());
    // Taken twice without a change in between, the text has to be identical; anything that varies
    // by itself, such as a time, would make checkModified report an edit.
    EXPECT_EQ (store.createPresetSnapshot (p, pending), store.presetSnapshot);
    EXPECT_FALSE (store.checkModified (p, pending));

    // The preset holds the processor's own state element.
    ASSERT_TRUE (store.storePreset ("Now", createPresetState (p), createAudioSetupXml (p, pending)));
    EXPECT_TRUE (store.userPresets[0].state->isEquivalentTo (p.createStateElement().get(), false));
    EXPECT_EQ (store.userPresets[0].state->getTagName(), "VOREL_STATE");

    if (p.createStateElement()->getNumAttributes() == 0)
        GTEST_SKIP() << "the processor's state element holds no settings yet";
    // Picks a tempo that differs from the current one: 120 becomes 140, any other value becomes
    // 120. Setting the same tempo would leave nothing to detect.
    p.setPreviewBpm (p.getPreviewBpm() == 120 ? 140 : 120);
    EXPECT_TRUE (store.checkModified (p, pending));
    EXPECT_TRUE (store.presetModified);
}

TEST (UserPresetStore, PresetRoundTripThroughTheFileIntoAnotherProcessor)
{
    // Two processors, so that the values checked at the end cannot be left over from the one that
    // wrote them.
    vorel::test::ProcessorHarness source, target;
    auto& a = source.session();
    a.setPreviewBpm (147);
    a.setSampleStartOffsetMs (7);
    a.setAutoEndPadMs (333);
    a.setOutputMuted (true);

    const auto file = vorel::test::freshFolder ("roundtrip").getChildFile ("UserPresets.xml");
    UserPresetStore store (file);
    ASSERT_TRUE (store.storePreset ("Room", createPresetState (a), createAudioSetupXml (a, {})));
    ASSERT_TRUE (store.saveUserPresets());

    UserPresetStore loaded (file);
    ASSERT_TRUE (loaded.loadUserPresets().isEmpty());
    ASSERT_EQ (loaded.userPresets.size(), 1u);
    auto& b = target.session();
    // A fresh processor holds no audio: the settings-only reader applies every setting.
    const auto& preset = *loaded.userPresets[0].state;
    ASSERT_TRUE (applyPresetState (b, preset));
    EXPECT_EQ (b.getPreviewBpm(), 147);
    EXPECT_EQ (b.getSampleStartOffsetMs(), 7);
    EXPECT_EQ (b.getAutoEndPadMs (false), 333);
    // Every setting and slot comes back. The sampling plan is left out: the processor's reader
    // sets up a default plan where a fresh processor writes an empty one.
    auto stateA = a.createStateElement(), stateB = b.createStateElement();
    for (auto* s : { stateA.get(), stateB.get() })
        if (auto* plan = s->getChildByName ("SAMPLING_PLAN"))
            s->removeChildElement (plan, true);
    // The whole comparison covers settings without a check of their own above, and on failure both
    // states are printed.
    EXPECT_TRUE (stateB->isEquivalentTo (stateA.get(), false))
        << stateA->toString().toStdString() << "\n----\n" << stateB->toString().toStdString();
}

TEST (UserPresetStore, WrongTypesAndHugeNumbersAgainstTheProcessorStateAreDropped)
{
    vorel::test::ProcessorHarness h;
    const auto reference = createPresetState (h.session());
    if (! reference->hasAttribute ("columns") || reference->getChildByName ("SLOTS") == nullptr)
        GTEST_SKIP() << "the processor's state element holds no settings yet";

    const auto file = writeFile ("UserPresets.xml", R"(<VOREL_USER_PRESETS>
  <PRESET name="Fine"><VOREL_STATE schemaVersion="5" columns="7" previewBpm=" 100"><SLOTS><SLOT index="0" name="12" gainDb="-3.5"/></SLOTS></VOREL_STATE></PRESET>
  <PRESET name="Text"><VOREL_STATE columns="many"/></PRESET>
  <PRESET name="Huge"><VOREL_STATE rows="99999999999"/></PRESET>
  <PRESET name="Slot text"><VOREL_STATE><SLOTS><SLOT index="0"/><SLOT index="1" gainDb="loud"/></SLOTS></VOREL_STATE></PRESET>
  <PRESET name="Extra slot"><VOREL_STATE><SLOTS><SLOT/><SLOT/><SLOT/><SLOT/><SLOT/><SLOT/><SLOT/><SLOT/><SLOT/><SLOT/>
    <SLOT index="4294967296"/></SLOTS></VOREL_STATE></PRESET>
</VOREL_USER_PRESETS>)");
    const auto before = bytesOf (file);
    UserPresetStore store (file);
    // With a processor passed in, its state serves as the pattern for number types and ranges,
    // down to single slots. "Fine" marks what is still allowed: a leading space in previewBpm and
    // digits in a slot's name, which is text.
    const auto problems = store.loadUserPresets (&h.session());
    EXPECT_EQ (namesOf (store.userPresets), juce::StringArray ({ "Fine" }));
    ASSERT_EQ (problems.size(), 4) << problems.joinIntoString ("\n");
    EXPECT_TRUE (problems[0].contains ("\"Text\"") && problems[0].contains ("columns is not a number")) << problems[0];
    EXPECT_TRUE (problems[1].contains ("\"Huge\"") && problems[1].contains ("rows is out of range")) << problems[1];
    EXPECT_TRUE (problems[2].contains ("gainDb")) << problems[2];
    // The file gives eleven slots, and the bad index is in the eleventh, so slots late in the list
    // are checked too. 4294967296 is 2 to the 32nd and would wrap to 0 in 32 bits, looking like
    // the first slot.
    EXPECT_TRUE (problems[3].contains ("index is out of range")) << problems[3];
    EXPECT_EQ (bytesOf (file), before);

    // Without a reference the same file keeps every entry with finite numbers.
    UserPresetStore plain (file);
    plain.loadUserPresets();
    // Here columns="many" passes as text and rows="99999999999" as a finite number. The CHANNEL
    // index of an audio setup is different: an earlier test has 4000000000 rejected there without
    // a processor.
    EXPECT_EQ (plain.userPresets.size(), 5u);
}
