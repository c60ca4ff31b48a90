#pragma once

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace halvek::test
{
// Application settings of one test's own: processors made while it lives read and write a configuration file that
// no other test sees, so what a test changes there (the note map, folders, the last kit) never reaches the next
// test of the program, in whatever order they run.
class PrivateSettings
{
public:
    PrivateSettings() : env("HALVEK_DRUMS_APP_CONFIG", folder.file("config.xml").c_str()) {}

private:
    TempDir folder;
    ScopedEnv env;
};
} // namespace halvek::test
