#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace halvek::test
{
// Sets (or, with nullptr, removes) an environment variable for one scope and restores the earlier value
// afterwards. Not thread safe: use it where no other thread reads the environment.
class ScopedEnv
{
public:
    ScopedEnv(const char* variable, const char* value) : name(variable)
    {
        if (const char* old = std::getenv(variable))
            previous = old;
        if (value != nullptr)
            ::setenv(variable, value, 1);
        else
            ::unsetenv(variable);
    }
    ~ScopedEnv()
    {
        if (previous)
            ::setenv(name.c_str(), previous->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};
} // namespace halvek::test
