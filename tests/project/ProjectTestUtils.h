#pragma once

#include "support/TestEnvironment.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <string>
#include <sys/wait.h>

namespace vorel::project::testing
{

// Runs a shell command, returns its exit status and collects stdout and stderr.
inline int runCommand (const std::string& command, std::string* output = nullptr)
{
    std::string text;
    if (auto* pipe = ::popen ((command + " 2>&1").c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = std::fread (buffer, 1, sizeof (buffer), pipe)) > 0)
            text.append (buffer, n);
        const auto status = ::pclose (pipe);
        if (output != nullptr)
            *output = text;
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
    }
    return -1;
}

inline std::string quoted (const juce::File& f)
{
    std::string text (1, '\'');
    text.append (f.getFullPathName().replace ("'", "'\\''").toStdString()).push_back ('\'');
    return text;
}

// The message of the runtime error that fn throws, or "" when it returns.
inline std::string thrownMessage (const std::function<void()>& fn)
{
    try
    {
        fn();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}

inline void writeBytes (const juce::File& f, const std::string& bytes)
{
    f.getParentDirectory().createDirectory();
    if (bytes.empty()) // replaceWithData would delete the file
    {
        f.deleteFile();
        ASSERT_TRUE (f.create());
        return;
    }
    ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
}

inline std::string readBytes (const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// A fresh folder per test below the test binary's temporary folder.
class ScratchFolder
{
public:
    ScratchFolder() : folder (vorel::test::freshFolder ("project")) {}
    ~ScratchFolder() { folder.deleteRecursively (false); }

    juce::File operator/ (const juce::String& path) const { return folder.getChildFile (path); }
    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder;
};

// All names below a folder, relative, sorted: shows what a step wrote.
inline std::vector<std::string> listTree (const juce::File& folder)
{
    std::vector<std::string> names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*",
                                                juce::File::FollowSymlinks::no))
        names.push_back (f.getRelativePathFrom (folder).toStdString());
    std::sort (names.begin(), names.end());
    return names;
}

} // namespace vorel::project::testing
