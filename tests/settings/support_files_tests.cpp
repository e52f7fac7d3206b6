/*
 * Checks where support files live and how JSON in them is written and read back. Most blocks set
 * VOREL_SUPPORT_TEST_DIRECTORY through a ScopedEnv, then call getSupportFile, writeJsonFile or
 * readJsonFile with a bare file name, so the variable has to be in place before the call. The JSON
 * tests also reach into the same folder directly, to inspect the raw bytes or to plant odd content
 * the reader must cope with.
 */
#include "support/ScopedEnv.h"

#include "platform/Paths.h"
#include "support/SupportFiles.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vorel::support;
using vorel::test::ScopedEnv;

TEST (SupportFiles, FolderAndTestDirectory)
{
    {
        ScopedEnv env ("VOREL_SUPPORT_TEST_DIRECTORY", nullptr);
        EXPECT_FALSE (isSupportTestDirectorySet());
        const auto f = getSupportFile (feedbackDraftFile);
        EXPECT_EQ (f, vorel::platform::configHome().getChildFile ("Talver/Vorel/feedback-draft.json"));
        // Looking up the path is also expected to leave its parent folder in place, so a caller
        // can write straight away.
        EXPECT_TRUE (f.getParentDirectory().isDirectory());
    }
    {
        ScopedEnv empty ("VOREL_SUPPORT_TEST_DIRECTORY", "");
        EXPECT_FALSE (isSupportTestDirectorySet());
    }
    const auto base = vorel::test::freshFolder ("support-cwd");
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // A relative override is resolved against the working directory, so the test moves into a
    // folder of its own first.
    ASSERT_TRUE (base.setAsCurrentWorkingDirectory());
    {
        ScopedEnv env ("VOREL_SUPPORT_TEST_DIRECTORY", "isolated/support");
        EXPECT_TRUE (isSupportTestDirectorySet());
        EXPECT_EQ (getSupportFile (updateCacheFile), base.getChildFile ("isolated/support/update-cache.json"));
        EXPECT_TRUE (base.getChildFile ("isolated/support").isDirectory());
    }
    // The working directory belongs to the whole process; without this line later tests would run
    // inside support-cwd.
    previous.setAsCurrentWorkingDirectory();
}

TEST (SupportFiles, JsonWriteReadKeepsOrderWithoutBomAndCrLf)
{
    const auto folder = vorel::test::freshFolder ("support-json");
    ScopedEnv env ("VOREL_SUPPORT_TEST_DIRECTORY", folder.getFullPathName().toRawUTF8());

    // The object is reference counted, and the juce::var built for writeJsonFile takes hold of it,
    // so it is not deleted here.
    auto* obj = new juce::DynamicObject();
    obj->setProperty ("summary", juce::String::fromUTF8 ("Crash \xc3\xa9 "));
    obj->setProperty ("description", "line1\nline2");
    obj->setProperty ("topic", 2);
    juce::Array<juce::var> attachments { "/tmp/a.wav", "/tmp/b c.wav" };
    obj->setProperty ("attachments", attachments);
    writeJsonFile (feedbackDraftFile, juce::var (obj));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (folder.getChildFile (feedbackDraftFile).loadFileAsData (bytes));
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    // The three byte reads below need at least that many bytes.
    ASSERT_GT (bytes.getSize(), 3u);
    EXPECT_FALSE (data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF);
    const auto text = bytes.toString();
    EXPECT_TRUE (text.contains ("\r\n"));
    // With every CR LF pair taken out, a line feed still present would be a bare one. The break
    // inside "description" does not count, as JSON escapes it.
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n"));
    // Keys must stay in the order they were set; sorted by name, "attachments" would come first.
    EXPECT_LT (text.indexOf ("\"summary\""), text.indexOf ("\"description\""));
    EXPECT_LT (text.indexOf ("\"description\""), text.indexOf ("\"topic\""));
    EXPECT_LT (text.indexOf ("\"topic\""), text.indexOf ("\"attachments\""));

    const auto back = readJsonFile (feedbackDraftFile);
    EXPECT_EQ (jsonString (back, "summary"), juce::String::fromUTF8 ("Crash \xc3\xa9 "));
    EXPECT_EQ (jsonString (back, "description"), "line1\nline2");
    EXPECT_EQ (jsonInteger (back, "topic"), 2);
    ASSERT_TRUE (back["attachments"].isArray());
    EXPECT_EQ (back["attachments"][1].toString(), "/tmp/b c.wav");
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 1) << "no temporary file left";
}

TEST (SupportFiles, ReadingOddFiles)
{
    const auto folder = vorel::test::freshFolder ("support-odd");
    ScopedEnv env ("VOREL_SUPPORT_TEST_DIRECTORY", folder.getFullPathName().toRawUTF8());
    // Writes the bytes directly instead of through writeJsonFile, which could not produce a byte
    // order mark or malformed text.
    const auto put = [&] (const char* name, const juce::String& text, bool bom = false)
    {
        juce::MemoryOutputStream out;
        if (bom)
            out.write ("\xEF\xBB\xBF", 3);
        out << text;
        ASSERT_TRUE (folder.getChildFile (name).replaceWithData (out.getData(), out.getDataSize()));
    };

    put ("bom.json", "{\"remember\": true, \"name\": \"Ann\"}", true);
    const auto withBom = readJsonFile ("bom.json");
    EXPECT_TRUE (jsonBool (withBom, "remember"));
    EXPECT_EQ (jsonString (withBom, "name"), "Ann");

    put ("array.json", "[1, 2, 3]");
    put ("number.json", "42");
    put ("broken.json", "{\"remember\": tru");
    // Valid JSON whose values have the wrong types. The getters must not convert: the string "12"
    // reads as the number 0.0, and 5 as an empty string.
    put ("types.json", "{\"remember\": \"yes\", \"name\": 5, \"checked\": \"12\"}");
    for (const char* name : { "array.json", "number.json", "broken.json", "types.json", "missing.json" })
    {
        const auto v = readJsonFile (name);
        EXPECT_FALSE (jsonBool (v, "remember")) << name;
        EXPECT_EQ (jsonString (v, "name"), "") << name;
        EXPECT_EQ (jsonNumber (v, "checked"), 0.0) << name;
    }
    EXPECT_TRUE (readJsonFile ("broken.json").isVoid());
    EXPECT_TRUE (readJsonFile ("missing.json").isVoid());

    folder.getChildFile ("folder.json").createDirectory();
    EXPECT_TRUE (readJsonFile ("folder.json").isVoid());

    // A write that cannot replace the target (a folder is in its place) leaves it alone.
    writeJsonFile ("folder.json", juce::var (1));
    EXPECT_TRUE (folder.getChildFile ("folder.json").isDirectory());
}
