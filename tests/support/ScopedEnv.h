/*
 * Remembers the variable's old value on construction and puts it back on destruction, so scopes
 * nested on the same name must end in reverse order.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vorel::test
{
// Sets (or unsets, with nullptr) an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv (const char* name, const char* value) : name (name)
    {
        // Copied at once, because the pointer from getenv may no longer hold once the variable
        // changes below.
        if (const char* old = std::getenv (name))
            previous = std::string (old);
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }
    ~ScopedEnv()
    {
        if (previous)
            ::setenv (name.c_str(), previous->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }
    ScopedEnv (const ScopedEnv&) = delete;
    ScopedEnv& operator= (const ScopedEnv&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};
} // namespace vorel::test
