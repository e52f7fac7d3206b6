/*
 * Loads, updates and saves a list of project paths and derives display names from paths. No state
 * is kept here: adding a path changes only the array passed in, so the change lasts only if that
 * array is then written.
 */
#include "project/RecentProjects.h"

#include "platform/AtomicFile.h"
#include "settings/UserPresets.h"

namespace vorel::project
{
namespace
{
// The file-name part of a stored path (after its last separator).
int nameStart (const juce::String& path)
{
    // Without a '/' the search gives -1, so the result is 0 and the whole text is the name.
    return path.lastIndexOfChar ('/') + 1;
}
} // namespace

juce::File recentProjectsFile()
{
    return settings::getUserPresetsFile().getSiblingFile ("RecentProjects.xml");
}

juce::StringArray readRecentProjects (const juce::File& listFile)
{
    juce::StringArray list;
    if (! listFile.existsAsFile())
        return list;
    if (auto xml = juce::parseXML (listFile))
        for (auto* child : xml->getChildIterator())
            list.add (child->getStringAttribute ("path"));
    return list;
}

void addRecentProject (juce::StringArray& list, const juce::String& path)
{
    // Runs backwards so that a removal does not shift entries still to be visited.
    for (int i = list.size(); --i >= 0;)
        if (list[i] == path)
            list.remove (i);
    list.insert (0, path);
    while (list.size() > maxRecentProjects)
        list.remove (list.size() - 1);
}

bool writeRecentProjects (const juce::File& listFile, const juce::StringArray& list)
{
    juce::XmlElement root ("RECENT_PROJECTS");
    for (const auto& path : list)
        root.createNewChildElement ("FILE")->setAttribute ("path", path);
    return platform::replaceFileWithText (listFile, root.toString());
}

juce::String projectBaseName (const juce::String& path)
{
    if (path.isEmpty())
        return "Untitled";
    const int s = nameStart (path);
    const int d = path.lastIndexOfChar ('.');
    // The dot counts only after the name's first character. For "/v1.2/kick", s is 6 and d is 3,
    // so the folder's dot is ignored and "kick" is returned whole.
    return s < d ? path.substring (s, d) : path.substring (s);
}

juce::String composeProjectLabel (const juce::String& path, bool saving, bool unsaved)
{
    auto label = projectBaseName (path);
    if (saving)
        label << juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 Saving\xe2\x80\xa6"));
    else if (unsaved)
        label << " *";
    return label + juce::String (juce::CharPointer_UTF8 (" \xe2\x96\xbe"));
}

juce::String recentMenuText (const juce::String& path)
{
    return path.substring (nameStart (path));
}
} // namespace vorel::project
