#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's side of importing stems: which files it takes, the lead-stem menu's rows, and what a file
// drop on the editor is. The flow itself is a set of editor member functions (StemImport.cpp).
namespace vorel::ui
{
inline constexpr int maximumStemFiles = 10;
// What the chooser offers and the drop accepts.
inline constexpr const char* stemFileExtensions = "wav;wave;aif;aiff;flac;ogg;mp3;m4a";
inline constexpr const char* stemFilePatterns = "*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg;*.mp3;*.m4a";

// A non-empty path naming an existing file (not a folder) with a stem extension, in any letter case.
bool isSupportedAudioFile (const juce::String& path);

// The dropped paths when there are 1 to 10, every one is a supported audio file and none repeats another;
// else an empty list.
juce::StringArray filterSupportedAudioFiles (const juce::StringArray& paths);

// The path of the one project file among the paths ("*.vorel", any letter case, an existing file), else empty.
juce::String findSingleProjectFile (const juce::StringArray& paths);

// A stem's name in the lead-stem menu: the file name without its folder and extension.
juce::String leadStemMenuText (const juce::String& path);

// The drag hint over the editor while files are dragged over it (empty title: no hint).
struct FileDragHint
{
    juce::String title, detail;
};
FileDragHint describeFileDrag (const juce::StringArray& paths);

// One row of the CHOOSE LEAD STEM menu: a star and the stem's name.
class LeadStemPopupItem : public juce::PopupMenu::CustomComponent
{
public:
    LeadStemPopupItem (juce::String text, float scale);

    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void paint (juce::Graphics&) override;

    const juce::String& getText() const noexcept { return text; }

private:
    juce::String text;
    float scale;
};
} // namespace vorel::ui
