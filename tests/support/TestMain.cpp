// Runs every suite with HOME, the XDG folders and the temporary folder pointed
// at a private folder that is removed afterwards: tests write nothing outside it.
#include "support/PrivateHome.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    const auto root = halvek::test::makePrivateHome("tavu-tests");
    if (! root)
        return 2;
    halvek::test::setRunRoot(*root);

    const int result = RUN_ALL_TESTS();

    std::error_code ec;
    std::filesystem::remove_all(*root, ec);
    return result;
}
