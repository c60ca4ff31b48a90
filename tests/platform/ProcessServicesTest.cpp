#include "platform/ProcessServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvek::detail
{
namespace
{
struct Recorder
{
    Recorder(std::vector<std::string>& l, std::string n) : log(l), name(std::move(n)) {}
    ~Recorder() { log.push_back(name); }
    std::vector<std::string>& log;
    std::string name;
};
} // namespace

TEST(ProcessServices, ShutsDownByRankWhateverTheOrderOfFirstUse)
{
    std::vector<std::string> log;
    {
        ProcessServices services;
        services.adopt(ProcessServices::fileWriterRank, std::make_unique<Recorder>(log, "writer"));
        services.adopt(ProcessServices::fileFactsRank, std::make_unique<Recorder>(log, "facts"));
        auto& pool = services.adopt(ProcessServices::backgroundPoolRank, std::make_unique<Recorder>(log, "pool"));
        EXPECT_EQ(pool.name, "pool");
    }
    EXPECT_EQ(log, (std::vector<std::string>{"facts", "pool", "writer"}));
}

TEST(ProcessServices, ShutdownIsIdempotent)
{
    std::vector<std::string> log;
    ProcessServices services;
    services.adopt(1, std::make_unique<Recorder>(log, "a"));
    services.shutdown();
    services.shutdown();
    EXPECT_EQ(log.size(), 1u);
}
} // namespace halvek::detail
