/*
 * Runs one child process at a time and learns how it ended through waitpid(). start() sets the
 * state to running; isRunning() polls and passes a finished status to recordStatus(),
 * waitForExit() repeats that poll until a deadline, and kill() blocks until the child is reaped.
 * The pid is signalled or waited for only while the state is running, because the system may reuse
 * the number once the child is reaped. Nothing here locks, so calls on one object must not
 * overlap.
 */
#include "platform/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorel::platform
{
ChildProcess::~ChildProcess()
{
    if (state == State::running)
        kill();
}

bool ChildProcess::start (const std::vector<std::string>& argv, std::string& error)
{
    error.clear();
    if (state == State::running)
    {
        error = "A child process is already running";
        return false;
    }
    if (argv.empty() || argv.front().empty())
    {
        error = "No program to start";
        return false;
    }

    std::vector<char*> args;
    args.reserve (argv.size() + 1);
    // The pointers borrow the strings of argv, which outlive the spawn call; the const_cast only
    // satisfies its signature, and the list must end with a null pointer.
    for (const auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    args.push_back (nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init (&attr);
    // Default signal dispositions and an empty mask in the child, whatever the parent changed.
    sigset_t defaults, empty;
    sigfillset (&defaults);
    sigemptyset (&empty);
    posix_spawnattr_setsigdefault (&attr, &defaults);
    posix_spawnattr_setsigmask (&attr, &empty);
    posix_spawnattr_setflags (&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t child = -1;
    // glibc reports a failed exec (missing file, no permission, bad format) as the result here.
    const int rc = posix_spawn (&child, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy (&attr);

    if (rc != 0)
    {
        error = std::string ("Could not start ") + argv.front() + ": " + std::strerror (rc);
        state = State::notStarted;
        pid = -1;
        return false;
    }

    pid = child;
    state = State::running;
    exitCode = -1;
    signalNumber = 0;
    return true;
}

void ChildProcess::recordStatus (int status)
{
    if (WIFEXITED (status))
    {
        state = State::exited;
        exitCode = WEXITSTATUS (status);
    }
    else if (WIFSIGNALED (status))
    {
        state = State::signalled;
        signalNumber = WTERMSIG (status);
    }
}

bool ChildProcess::isRunning()
{
    if (state != State::running)
        return false;

    int status = 0;
    for (;;)
    {
        const pid_t r = ::waitpid (pid, &status, WNOHANG);
        if (r == pid)
        {
            recordStatus (status);
            return state == State::running;
        }
        // With WNOHANG, 0 means that the child exists but has not ended yet.
        if (r == 0)
            return true;
        if (errno == EINTR)
            continue;
        // ECHILD: someone else reaped it; its status is lost.
        state = State::signalled;
        signalNumber = 0;
        return false;
    }
}

bool ChildProcess::waitForExit (int timeoutMs, int pollMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs < 0 ? 0 : timeoutMs);
    const auto step = std::chrono::milliseconds (pollMs < 1 ? 1 : pollMs);
    for (;;)
    {
        // Tested before the deadline, so a timeout of 0 still polls once. With timeoutMs 5 and
        // pollMs 2 the polls fall near 0, 2, 4 and 6 ms: the wait can overrun by about one step.
        if (! isRunning())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (step);
    }
}

bool ChildProcess::kill()
{
    // This poll also reaps a child that has already ended, which keeps its real exit code and
    // avoids signalling a pid that is no longer ours.
    if (! isRunning())
        return true;

    ::kill (pid, SIGKILL);
    int status = 0;
    for (;;)
    {
        const pid_t r = ::waitpid (pid, &status, 0);
        if (r == pid)
        {
            recordStatus (status);
            return true;
        }
        if (r < 0 && errno == EINTR)
            continue;
        state = State::signalled;
        signalNumber = SIGKILL;
        return true;
    }
}
} // namespace vorel::platform
