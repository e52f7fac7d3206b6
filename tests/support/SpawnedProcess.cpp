/*
 * Starts child processes with posix_spawn, follows them by PID, and uses that to run an X server
 * which command-line tools then photograph and query. A positive childPid stands for a child not
 * yet reaped; isRunning() reaps it once it has ended and stores its status, and waitForExit() and
 * stop() build on that. The XvfbDisplay constructor learns the display number through a pipe, and
 * the display name stays empty if that fails.
 */
#include "support/SpawnedProcess.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorel::test
{
namespace
{
bool spawnWith (pid_t& pid, const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                const juce::File& log, int fdAs3)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        const auto eq = entry.find ('=');
        // Overridden entries are dropped here, since a duplicate name would leave it open which
        // value the child sees. An empty value is not added back below, which removes the
        // variable.
        if (eq != std::string::npos && environment.count (entry.substr (0, eq)) != 0)
            continue;
        env.push_back (entry);
    }
    for (const auto& [name, value] : environment)
        if (! value.empty())
            env.push_back (name + "=" + value);

    // These pointers refer into the strings of argv and env, so neither vector may change before
    // the spawn call returns.
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    args.push_back (nullptr);
    for (auto& e : env)
        envp.push_back (const_cast<char*> (e.c_str()));
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    const auto out = log == juce::File() ? std::string ("/dev/null") : log.getFullPathName().toStdString();
    posix_spawn_file_actions_addopen (&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in order: descriptor 1 must already be the log when 2 is made a copy of it,
    // so that both streams end up there.
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    // The copy made by dup2 does not inherit close-on-exec, so it survives into the program even
    // when the original descriptor does not.
    if (fdAs3 >= 0)
        posix_spawn_file_actions_adddup2 (&actions, fdAs3, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    // Its own process group, so that a terminal's signals do not reach it.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup (&attributes, 0);
    const int result = argv[0].find ('/') != std::string::npos
                           ? ::posix_spawn (&pid, argv[0].c_str(), &actions, &attributes, args.data(), envp.data())
                           : ::posix_spawnp (&pid, argv[0].c_str(), &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    // A failed spawn leaves the PID unspecified, and -1 keeps the other methods from signalling or
    // waiting for a stranger.
    if (result != 0)
        pid = -1;
    return result == 0;
}

// An exit code of 3 stays 3, while a death by SIGKILL (9) becomes 137.
int decode (int status) { return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status); }
} // namespace

SpawnedProcess::~SpawnedProcess() { stop (1000); }

SpawnedProcess::SpawnedProcess (SpawnedProcess&& other) noexcept : childPid (other.childPid), exitStatus (other.exitStatus)
{
    // The source gives up the PID, or its destructor would stop the child that now belongs here.
    other.childPid = -1;
}

SpawnedProcess& SpawnedProcess::operator= (SpawnedProcess&& other) noexcept
{
    if (this != &other)
    {
        // The child held so far is stopped first, because its PID is about to be overwritten.
        stop (1000);
        childPid = other.childPid;
        exitStatus = other.exitStatus;
        other.childPid = -1;
    }
    return *this;
}

bool SpawnedProcess::start (const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                            const juce::File& log, int descriptorAs3)
{
    stop (1000);
    // Clears the status of an earlier child, so that stop() after a failed start returns -1.
    exitStatus = -1;
    return spawnWith (childPid, argv, environment, log, descriptorAs3);
}

bool SpawnedProcess::isRunning()
{
    if (childPid <= 0)
        return false;
    int status = 0;
    // With WNOHANG the call returns 0 while the child runs. A reaped PID may be reused by the
    // system, so it is forgotten right away.
    if (::waitpid (childPid, &status, WNOHANG) == childPid)
    {
        exitStatus = decode (status);
        childPid = -1;
        return false;
    }
    return true;
}

int SpawnedProcess::waitForExit (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    for (;;)
    {
        // Checked before the clock, so a timeout of 0 still polls once.
        if (! isRunning())
            return exitStatus;
        if (juce::Time::getMillisecondCounter() >= end)
            return -1;
        juce::Thread::sleep (10);
    }
}

int SpawnedProcess::stop (int graceMs)
{
    if (! isRunning())
        return exitStatus;
    ::kill (childPid, SIGTERM);
    // Decoded statuses are never negative, so -1 here means that the child outlived the grace
    // time.
    if (waitForExit (graceMs) >= 0)
        return exitStatus;
    ::kill (childPid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait needs no timeout of its own.
    int status = 0;
    ::waitpid (childPid, &status, 0);
    exitStatus = decode (status);
    childPid = -1;
    return exitStatus;
}

juce::String runCommand (const juce::StringArray& command, int timeoutMs, bool withStdErr)
{
    juce::ChildProcess p;
    if (! p.start (command, juce::ChildProcess::wantStdOut | (withStdErr ? juce::ChildProcess::wantStdErr : 0)))
        return {};
    // Read before waiting, because a child that fills the pipe would block and never finish.
    auto out = p.readAllProcessOutput();
    p.waitForProcessToFinish (timeoutMs);
    return out.trim();
}

//==============================================================================
XvfbDisplay::XvfbDisplay (int width, int height)
{
    int fds[2];
    // Close-on-exec keeps both pipe ends out of spawned programs; Xvfb gets just the copy on
    // descriptor 3.
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return;
    const auto screen = std::to_string (width) + "x" + std::to_string (height) + "x24";
    const bool started = server.start ({ "Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset" }, {}, {}, fds[1]);
    ::close (fds[1]);
    if (started)
    {
        // Xvfb writes its display number once it accepts clients.
        std::string number;
        ::fcntl (fds[0], F_SETFL, O_NONBLOCK);
        // Together with the non-blocking read, the deadline keeps a server that reports nothing
        // from hanging the test. The digits arrive up to a newline: "99" gives ":99".
        const auto end = juce::Time::getMillisecondCounter() + 10000;
        while (juce::Time::getMillisecondCounter() < end)
        {
            char c = 0;
            if (::read (fds[0], &c, 1) == 1)
            {
                if (c == '\n')
                    break;
                number += c;
            }
            else
                juce::Thread::sleep (10);
        }
        if (! number.empty())
            display = ":" + juce::String (number);
    }
    ::close (fds[0]);
    // Without a window manager the close-request atoms must exist before a program starts; -noreset keeps them.
    if (display.isNotEmpty())
        runCommand ({ "env", "DISPLAY=" + display, "python3", closeWindowTool(), "--intern" });
}

juce::String XvfbDisplay::closeWindowTool()
{
    return juce::File (VOREL_SOURCE_DIR).getChildFile ("tests/tools/close_window.py").getFullPathName();
}

bool XvfbDisplay::requestClose (const juce::String& windowId) const
{
    // Silence from the tool counts as success, and output on either stream as failure. The id is
    // passed in decimal: 0x1e00007 becomes 31457287.
    return windowId.isNotEmpty() && display.isNotEmpty()
           && runCommand ({ "env", "DISPLAY=" + display, "python3", closeWindowTool(),
                            juce::String (windowId.getHexValue64()) }).isEmpty();
}

XvfbDisplay::~XvfbDisplay() { server.stop (3000); }

bool XvfbDisplay::screenshot (const juce::File& png) const
{
    // With the old picture gone, a file found afterwards must come from this grab.
    png.deleteFile();
    runCommand ({ "import", "-display", display, "-window", "root", png.getFullPathName() }, 20000);
    return png.existsAsFile() && png.getSize() > 0;
}

juce::Rectangle<int> XvfbDisplay::findWindow (const juce::String& title, int timeoutMs) const
{
    juce::String ignored;
    return findWindow (title, timeoutMs, ignored);
}

juce::Rectangle<int> XvfbDisplay::findWindow (const juce::String& title, int timeoutMs, juce::String& windowId, int minimumSide) const
{
    // The largest mapped window of that name (JUCE keeps small helper windows too, and a hidden window stays
    // in the tree).
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // The body runs before the time is checked, so a timeout of 0 still looks once.
    do
    {
        juce::Rectangle<int> best;
        const auto tree = runCommand ({ "xwininfo", "-display", display, "-root", "-tree" });
        for (const auto& line : juce::StringArray::fromLines (tree))
        {
            // The quotes and colon belong to the match, so a longer title that merely starts with
            // this one is passed over.
            if (! line.contains ("\"" + title + "\":"))
                continue;
            // ...  700x573+610+364  +610+364
            auto tokens = juce::StringArray::fromTokens (line.fromLastOccurrenceOf (")", false, false), " ", "");
            tokens.removeEmptyStrings();
            for (int i = 0; i + 1 < tokens.size(); ++i)
            {
                const auto& size = tokens[i];
                if (! size.containsChar ('x'))
                    continue;
                // For the line above this gives 700 by 573; the position comes from the next
                // token, whose leading plus is cut off, as 610, 364.
                const int w = size.upToFirstOccurrenceOf ("x", false, false).getIntValue();
                const int h = size.fromFirstOccurrenceOf ("x", false, false).upToFirstOccurrenceOf ("+", false, false).getIntValue();
                const auto absolute = tokens[i + 1].substring (1);
                const int x = absolute.upToFirstOccurrenceOf ("+", false, false).getIntValue();
                const int y = absolute.fromFirstOccurrenceOf ("+", false, false).getIntValue();
                const auto id = line.trim().upToFirstOccurrenceOf (" ", false, false);
                // The size tests come first, so the extra xwininfo call runs only for a window
                // that would beat the best so far.
                if (w >= minimumSide && h >= minimumSide && w * h > best.getWidth() * best.getHeight()
                    && runCommand ({ "xwininfo", "-display", display, "-id", id }).contains ("Map State: IsViewable"))
                {
                    best = { x, y, w, h };
                    // Set together with best, so the id belongs to the returned geometry; when
                    // nothing is found the caller's value stays.
                    windowId = id;
                }
                break;
            }
        }
        if (! best.isEmpty())
            return best;
        juce::Thread::sleep (100);
    } while (juce::Time::getMillisecondCounter() < end);
    return {};
}
} // namespace vorel::test
