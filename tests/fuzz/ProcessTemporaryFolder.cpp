// Each fuzzing process works in a temporary folder of its own: libFuzzer's -fork and -jobs run several
// processes over one TMPDIR, and the harnesses' files and folder counts must not meet another's.
#include "platform/Paths.h"

#include <cstdlib>
#include <unistd.h>

namespace
{
struct OwnFolder
{
    juce::File folder;
    ~OwnFolder() { folder.deleteRecursively (false); }
};
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static OwnFolder own;
    own.folder = vorel::platform::temporaryFolder().getChildFile ("fuzz-process-" + juce::String ((int) ::getpid()));
    own.folder.deleteRecursively (false); // left by an earlier process of the same id
    if (! own.folder.createDirectory() || ::setenv ("TMPDIR", own.folder.getFullPathName().toRawUTF8(), 1) != 0)
        std::abort();
    return 0;
}
