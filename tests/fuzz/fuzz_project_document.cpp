// Feeds arbitrary bytes to the project document reader as "project.xml" of an
// extracted project that holds a few real media members.
#include "platform/Paths.h"
#include "project/ProjectDocument.h"
#include "project/ProjectMedia.h"

#include <cstdint>
#include <exception>

namespace
{
// Builds the media that a document can refer to, so that inputs with valid paths get past the
// missing file checks. The clips are 16 samples long to keep each run fast, and one has a
// different rate.
juce::File makeStaging()
{
    const auto folder = vorel::platform::temporaryFolder().getChildFile ("document-staging");
    folder.createDirectory();
    folder.getChildFile ("media").createDirectory();
    folder.getChildFile ("sources").createDirectory();
    juce::AudioBuffer<float> audio (2, 16);
    audio.clear();
    audio.setSample (0, 3, 0.5f);
    vorel::project::stageAudioAsWav (folder.getChildFile ("media/0.wav"), audio, 48000.0);
    vorel::project::stageAudioAsWav (folder.getChildFile ("media/0-raw.wav"), audio, 48000.0);
    vorel::project::stageAudioAsWav (folder.getChildFile ("media/1.wav"), audio, 44100.0);
    vorel::project::stageAudioAsWav (folder.getChildFile ("sources/0.wav"), audio, 48000.0);
    return folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // The media are written once per process. Each input replaces only project.xml, and an empty
    // input removes it, which also exercises a project without a document.
    static const auto staging = makeStaging();
    staging.getChildFile ("project.xml").replaceWithData (data, size);
    try
    {
        // An exception is an accepted way to reject a document.
        vorel::project::loadProjectDocument (staging, {}, [] (float, const juce::String&) {});
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
