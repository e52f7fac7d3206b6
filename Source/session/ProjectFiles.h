#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>

namespace vorel
{
class Session;
namespace project
{
class Directory;
}

// The project file: saving and opening the whole session, and the open project's bookkeeping (its
// file, the editor's stored state, the fingerprint of the last save, the folder its media came
// from). Session owns it and hands it out.
class ProjectFiles
{
public:
    explicit ProjectFiles (Session& owner) : session (owner) {}

    // Saves the whole session; the target is replaced only after the new file verified.
    juce::Result writeProject (const juce::File& target, const juce::XmlElement& editorState);
    // Opens a project as a whole, or changes nothing and says why.
    juce::Result readProject (const juce::File& file, const std::function<void (float, const juce::String&)>& progress);
    juce::File getProjectFile() const;
    void setProjectFile (const juce::File& file);
    juce::String getEditorStateText() const;
    void setEditorStateText (const juce::String& text);
    juce::String getSavedFingerprint() const;
    void setSavedFingerprint (const juce::String& fingerprint);
    std::shared_ptr<vorel::project::Directory> getProjectDirectory() const;
    void releaseProjectDirectory();

private:
    friend class Session;
    Session& session;

    mutable std::mutex projectMutex; // guards the four below
    juce::File projectFile;
    juce::String editorStateText;
    juce::String savedFingerprint;
    std::shared_ptr<vorel::project::Directory> projectDirectory;

    JUCE_DECLARE_NON_COPYABLE (ProjectFiles)
};
} // namespace vorel
