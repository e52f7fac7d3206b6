#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace vorel::platform
{
// A child process started with posix_spawn and reaped with waitpid. Unlike JUCE's ChildProcess it
// tells a normal exit from a death by signal and reports an executable that could not be started.
class ChildProcess
{
public:
    enum class State
    {
        notStarted,
        running,
        exited,    // ended by itself; exitCode holds its status
        signalled, // ended by a signal (a crash or our kill); signalNumber holds it
    };

    ChildProcess() = default;
    ~ChildProcess(); // kills and reaps a child that still runs
    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    // Starts argv[0] (a full path) with the given arguments; the child inherits the environment and
    // the standard streams. Returns false with a message when the program cannot be started.
    bool start (const std::vector<std::string>& argv, std::string& error);

    // Checks without blocking whether the child has ended (and reaps it then).
    bool isRunning();

    // Waits up to timeoutMs (testing every pollMs) for the child to end; true when it has ended.
    bool waitForExit (int timeoutMs, int pollMs = 2);

    // Sends SIGKILL to a running child and reaps it. True when the child is no longer running.
    bool kill();

    State getState() const noexcept { return state; }
    int getExitCode() const noexcept { return exitCode; }         // valid when exited
    int getSignalNumber() const noexcept { return signalNumber; } // valid when signalled
    pid_t getPid() const noexcept { return pid; }

private:
    void recordStatus (int status);

    pid_t pid = -1;
    State state = State::notStarted;
    int exitCode = -1;
    int signalNumber = 0;
};
} // namespace vorel::platform
