// The recent-projects list, its file and the project button's caption.
#include "project/RecentProjects.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vorel::project;

namespace
{
juce::StringArray added (std::initializer_list<const char*> paths)
{
    juce::StringArray list;
    for (auto* p : paths)
        addRecentProject (list, p);
    return list;
}
} // namespace

TEST (RecentProjects, NewestFirstExactDuplicatesGoAndTenRemain)
{
    struct Case
    {
        const char* what;
        juce::StringArray list;
        juce::StringArray expected;
    };
    juce::StringArray eleven;
    for (int i = 0; i < 11; ++i)
        addRecentProject (eleven, "/p/song" + juce::String (i) + ".vorel");
    juce::StringArray tenNewest;
    for (int i = 10; i >= 1; --i)
        tenNewest.add ("/p/song" + juce::String (i) + ".vorel");

    const Case cases[] = {
        { "saved twice: one entry at the front", added ({ "/a/song.vorel", "/b/x.vorel", "/a/song.vorel" }),
          { "/a/song.vorel", "/b/x.vorel" } },
        { "the comparison is case-sensitive", added ({ "/a/song.vorel", "/A/song.vorel" }), { "/A/song.vorel", "/a/song.vorel" } },
        { "eleven projects leave the ten newest", eleven, tenNewest },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.list, c.expected) << c.what;

    // A hand-edited list of fifteen (with a repeat) is cut only by the next addition.
    juce::StringArray fifteen;
    for (int i = 0; i < 15; ++i)
        fifteen.add ("/h/" + juce::String (i % 14) + ".vorel");
    auto trimmed = fifteen;
    addRecentProject (trimmed, "/h/3.vorel");
    EXPECT_EQ (trimmed.size(), 10);
    EXPECT_EQ (trimmed[0], "/h/3.vorel");
    EXPECT_EQ (trimmed.indexOf ("/h/3.vorel", false, 1), -1);
}

TEST (RecentProjects, TheFileIsReadAsItStandsAndWrittenWhole)
{
    const auto folder = vorel::test::freshFolder ("recent");
    const auto file = folder.getChildFile ("RecentProjects.xml");
    EXPECT_TRUE (readRecentProjects (file).isEmpty()) << "missing file";
    file.replaceWithText ("not xml at all");
    EXPECT_TRUE (readRecentProjects (file).isEmpty()) << "not XML";

    // Any tag counts; a child without "path" gives an empty entry; nothing is checked or cut on reading.
    juce::String hand ("<RECENT_PROJECTS>");
    for (int i = 0; i < 15; ++i)
        hand << "<FILE path=\"/gone/" << i << ".vorel\"/>";
    hand << "<OTHER path=\"/x/odd.vorel\"/><FILE/></RECENT_PROJECTS>";
    file.replaceWithText (hand);
    const auto read = readRecentProjects (file);
    ASSERT_EQ (read.size(), 17);
    EXPECT_EQ (read[15], "/x/odd.vorel");
    EXPECT_EQ (read[16], "");

    const juce::StringArray list { "/a/one.vorel", "/b/two & \"three\".vorel" };
    ASSERT_TRUE (writeRecentProjects (file, list));
    EXPECT_EQ (readRecentProjects (file), list);
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    EXPECT_TRUE (text.contains ("<RECENT_PROJECTS>\r\n  <FILE path=\"/a/one.vorel\"/>")) << text;
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file left";

    // A fresh installation has no folder yet: it is made. A list that cannot be written keeps the old one.
    EXPECT_TRUE (writeRecentProjects (folder.getChildFile ("fresh/RecentProjects.xml"), list));
    EXPECT_EQ (readRecentProjects (folder.getChildFile ("fresh/RecentProjects.xml")), list);
    folder.getChildFile ("blocked").replaceWithText ("a file where the folder would be");
    EXPECT_FALSE (writeRecentProjects (folder.getChildFile ("blocked/RecentProjects.xml"), list));
    EXPECT_EQ (readRecentProjects (file), list);
    EXPECT_EQ (recentProjectsFile().getParentDirectory().getFileName(), "Vorel");
    EXPECT_EQ (recentProjectsFile().getParentDirectory().getParentDirectory().getFileName(), "Talver");
}

TEST (RecentProjects, LabelsAndMenuTexts)
{
    const juce::String saving (juce::CharPointer_UTF8 (" \xe2\x80\x94 Saving\xe2\x80\xa6 \xe2\x96\xbe"));
    const juce::String arrow (juce::CharPointer_UTF8 (" \xe2\x96\xbe"));
    struct Case
    {
        const char* path;
        bool saving, unsaved;
        juce::String label;
    };
    const Case cases[] = {
        { "/home/u/song.vorel", false, false, "song" + arrow },
        { "/home/u/x.y/song", false, false, "song" + arrow },
        { "/home/p/.vorel", false, false, ".vorel" + arrow },
        { "/home/u/live.take.vorel", false, true, "live.take *" + arrow },
        { "", false, true, "Untitled *" + arrow },
        { "", true, true, "Untitled" + saving },
        { "", false, false, "Untitled" + arrow },
    };
    for (const auto& c : cases)
        EXPECT_EQ (composeProjectLabel (c.path, c.saving, c.unsaved), c.label) << c.path;

    EXPECT_EQ (recentMenuText ("/home/u/song.vorel"), "song.vorel");
    EXPECT_EQ (recentMenuText ("song.vorel"), "song.vorel");
    EXPECT_EQ (recentMenuText (""), "");
}
