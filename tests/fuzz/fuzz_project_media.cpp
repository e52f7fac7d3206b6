// Feeds arbitrary bytes to the project media reader. Besides crashes it stops on a result that
// breaks the reader's promises: a buffer outside the limits or a sample that is not audio.
#include "analysis/SampleLimits.h"
#include "platform/Paths.h"
#include "project/ProjectMedia.h"

#include <cstdint>
#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static const auto input = vorel::platform::temporaryFolder().getChildFile ("media.wav");
    input.deleteFile();
    if (size > 0 && ! input.replaceWithData (data, size))
        std::abort();
    try
    {
        const auto audio = vorel::project::readProjectAudio (input);
        if (audio.getNumChannels() < 1 || audio.getNumChannels() > vorel::project::maxProjectAudioChannels
            || audio.getNumSamples() < 1 || (std::uint64_t) audio.getNumChannels() * (std::uint64_t) audio.getNumSamples() * 4 > size)
            std::abort();
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                if (! vorel::isUsableSample (audio.getSample (c, i)))
                    std::abort();
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
