#pragma once

// What a killed save or open leaves behind, and its removal at the next start.
#include <juce_core/juce_core.h>

namespace vorel::project
{
class Directory;

// While a save writes its temporary file beside the target, a note beside its staging folder
// ("<folder>.save") names that file, so that the clean-up after a killed save can find it.
class PendingSaveNote
{
public:
    explicit PendingSaveNote (const Directory& staging);
    ~PendingSaveNote();  // removes the note

    PendingSaveNote (const PendingSaveNote&) = delete;
    PendingSaveNote& operator= (const PendingSaveNote&) = delete;

    // Names the temporary file before it is created; false when the note cannot be written.
    bool record (const juce::File& temporaryFile);

private:
    juce::File note;
};

// Removes this user's staging folders ("vorel-project-" + 32 hex digits) from the temporary folder,
// and the temporary project files their notes name, when no running Vorel holds them (the owner of a
// staging folder holds a lock on it). Touches nothing else; returns the number of entries removed.
int removeProjectLeftovers (const juce::File& temporaryFolder);
int removeProjectLeftovers();  // in the platform's temporary folder
} // namespace vorel::project
