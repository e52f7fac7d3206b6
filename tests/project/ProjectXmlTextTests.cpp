#include "ProjectTestUtils.h"

#include "project/ProjectXmlText.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vorel::project;
using namespace vorel::project::testing;

namespace
{
bool accepted (const std::string& text) { return parseProjectXml (text.data(), text.size()) != nullptr; }

std::string nested (int depth)
{
    std::string open, close;
    for (int i = 0; i < depth; ++i)
    {
        open += "<E" + std::to_string (i) + " a=\"1\">";
        close = "</E" + std::to_string (i) + ">" + close;
    }
    return open + close;
}
} // namespace

TEST (ProjectXmlText, WrittenDocumentsParse)
{
    juce::XmlElement root ("VOREL_PROJECT");
    root.setAttribute ("version", 3);
    root.setAttribute ("text", juce::String::fromUTF8 ("<&\"'> \xc3\xa9 \xf0\x9f\xa5\x81"));
    auto* child = root.createNewChildElement ("EDITOR");
    child->createNewChildElement ("INSTRUMENT")->setAttribute ("state", "12.ABC+");
    child->addTextElement ("text & <more>");
    juce::MemoryOutputStream out;
    root.writeTo (out);

    auto parsed = parseProjectXml (out.getData(), out.getDataSize());
    ASSERT_NE (parsed, nullptr);
    EXPECT_TRUE (parsed->isEquivalentTo (&root, false));

    const std::string withBom = "\xEF\xBB\xBF<R a='1'><!-- c --><![CDATA[<x>]]></R>\r\n<!-- after -->";
    EXPECT_TRUE (accepted (withBom));
}

TEST (ProjectXmlText, RefusedShapes)
{
    const std::pair<const char*, std::string> refused[] {
        { "doctype", "<!DOCTYPE R [<!ENTITY a \"aaaa\">]><R>&a;</R>" },
        { "entity in content", "<R><!ENTITY a \"x\"></R>" },
        { "too deep", nested (maxProjectXmlDepth + 1) },
        { "bad utf-8", "<R a=\"\xff\xfe\"/>" },
        { "nul", std::string ("<R a=\"x\0y\"/>", 13) },
        { "pi in content", "<R><?x y?>text</R>" },
        { "unclosed", "<R><S></R>" },
        { "mismatch", "<R></S>" },
        { "less-than in value", "<R a=\"<b\"/>" },
        { "text after root", "<R/>tail" },
        { "two roots", "<R/><S/>" },
        { "unterminated comment", "<R><!-- </R>" },
        { "unterminated value", "<R a=\"1/>" },
        { "no root", "<?xml version=\"1.0\"?>" },
        { "empty", "" },
        { "attributes run together", "<R a=\"1\"b=\"2\"/>" },
    };
    for (const auto& [label, text] : refused)
        EXPECT_FALSE (accepted (text)) << label;

    EXPECT_TRUE (accepted (nested (maxProjectXmlDepth)));
}

TEST (ProjectXmlText, FileLimits)
{
    ScratchFolder scratch;
    const auto file = scratch / "project.xml";
    writeBytes (file, "<VOREL_PROJECT version=\"3\"/>");
    auto parsed = parseProjectXmlFile (file);
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (parsed->getIntAttribute ("version"), 3);

    // Larger than the limit: refused before anything is read (a sparse file).
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) maxProjectXmlBytes + 1), 0);
    EXPECT_EQ (parseProjectXmlFile (file), nullptr);
    EXPECT_EQ (parseProjectXmlFile (scratch / "absent.xml"), nullptr);
    EXPECT_EQ (parseProjectXmlFile (scratch.get()), nullptr);
}
