#pragma once

// The recent-projects list ("RecentProjects.xml" beside the user presets) and the project button's caption.

#include <juce_core/juce_core.h>

namespace vorel::project
{
inline constexpr int maxRecentProjects = 10;

// "RecentProjects.xml" in the folder of the user presets file.
juce::File recentProjectsFile();

// Every child's "path" attribute in file order, whatever its tag (empty text without one); nothing is
// checked, shortened or de-duplicated. A missing file or one that is not XML gives an empty list.
juce::StringArray readRecentProjects (const juce::File& listFile);

// The path goes to the front, every other entry equal to it (exact, case-sensitive) goes, and the list
// is cut to the newest ten.
void addRecentProject (juce::StringArray& list, const juce::String& path);

// "RECENT_PROJECTS" with one "FILE path=..." per entry, in JUCE's standard text form, written through
// a temporary file that replaces the list (its folder made when a fresh installation has none yet). False
// when it could not be written; the old list then stays.
bool writeRecentProjects (const juce::File& listFile, const juce::StringArray& list);

// The project's name for its label: the file name up to its last ".", or the whole name when the dot
// is its first character or there is none; "Untitled" for an empty path.
juce::String projectBaseName (const juce::String& path);

// The project button's caption: the name, " — Saving…" while a save runs or else " *" with unsaved
// changes, then " ▾".
juce::String composeProjectLabel (const juce::String& path, bool saving, bool unsaved);

// The recent entry's menu text: the file name with its extension.
juce::String recentMenuText (const juce::String& path);
} // namespace vorel::project
