/*
 * Starts real programs through ChildProcess and checks what it reports when they exit, die from a
 * signal, cannot be started or outlast the time given. The tests share no state: each makes its
 * own child, starts it with an argument list and then reads the state, which tells whether an exit
 * code or a signal number applies.
 */
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

using vorel::platform::ChildProcess;

namespace
{
struct ExitCase
{
    const char* script;
    ChildProcess::State state;
    int code;   // exit code or signal number
};
} // namespace

TEST (ChildProcess, ReportsExitCodesAndSignalDeaths)
{
    // The shell replaces $$ with its own pid, so the kill cases end the very process that was
    // started. Its death must show as the plain signal number, not as the 128 + number a parent
    // shell would give.
    const ExitCase cases[] = {
        { "exit 0", ChildProcess::State::exited, 0 },
        { "exit 3", ChildProcess::State::exited, 3 },
        { "exit 255", ChildProcess::State::exited, 255 },
        { "kill -SEGV $$", ChildProcess::State::signalled, SIGSEGV },
        { "kill -ABRT $$", ChildProcess::State::signalled, SIGABRT },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.script);
        ChildProcess child;
        std::string error;
        ASSERT_TRUE (child.start ({ "/bin/sh", "-c", c.script }, error)) << error;
        EXPECT_TRUE (child.waitForExit (10000));
        EXPECT_FALSE (child.isRunning());
        EXPECT_EQ (child.getState(), c.state);
        if (c.state == ChildProcess::State::exited)
            EXPECT_EQ (child.getExitCode(), c.code);
        else
            EXPECT_EQ (child.getSignalNumber(), c.code);
    }
}

TEST (ChildProcess, NoticesAProgramThatCannotBeStarted)
{
    ChildProcess child;
    std::string error;
    EXPECT_FALSE (child.start ({ "/nonexistent/vorel-worker", "--x" }, error));
    EXPECT_NE (error.find ("/nonexistent/vorel-worker"), std::string::npos);
    EXPECT_EQ (child.getState(), ChildProcess::State::notStarted);

    // A file that exists but is not executable fails the same way.
    EXPECT_FALSE (child.start ({ "/etc/hostname", "--x" }, error));
    EXPECT_FALSE (child.start ({}, error));
    EXPECT_FALSE (child.isRunning());
}

TEST (ChildProcess, KillsAChildThatOutlivesItsTime)
{
    ChildProcess child;
    std::string error;
    ASSERT_TRUE (child.start ({ "/bin/sleep", "30" }, error)) << error;
    EXPECT_TRUE (child.isRunning());
    // The sleep lasts 30 s, so a 50 ms wait runs out and the child is left running for kill to
    // end.
    EXPECT_FALSE (child.waitForExit (50));

    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE (child.kill());
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT (took, std::chrono::seconds (5));
    EXPECT_EQ (child.getState(), ChildProcess::State::signalled);
    EXPECT_EQ (child.getSignalNumber(), SIGKILL);
    EXPECT_FALSE (child.isRunning());
}

TEST (ChildProcess, DestructorReapsARunningChild)
{
    pid_t pid = -1;
    {
        ChildProcess child;
        std::string error;
        ASSERT_TRUE (child.start ({ "/bin/sleep", "30" }, error));
        // Copied out because the child object is gone when the check below runs. Signal 0 delivers
        // nothing and just asks whether the pid exists, which it still would for a zombie.
        pid = child.getPid();
    }
    // The child was killed and reaped: no such process remains.
    EXPECT_NE (::kill (pid, 0), 0);
}
