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

namespace halvek::detail
{
namespace
{
// A service with work pending: settle finishes it.
struct Settler : Recorder
{
    using Recorder::Recorder;
    void settle() { log.push_back(name + " settled"); }
};
} // namespace

// At the end of the module the services go only when no processor uses them any more; while one still does (a
// host exiting with its instances alive), they finish their pending work and live on, usable, to the end.
TEST(ProcessServices, TheModulesEndLeavesTheServicesToProcessorsStillAlive)
{
    std::vector<std::string> log;
    auto* services = new ProcessServices;
    auto& writer = services->adopt(ProcessServices::fileWriterRank, std::make_unique<Settler>(log, "writer"));
    services->adopt(ProcessServices::fileFactsRank, std::make_unique<Recorder>(log, "facts"));
    {
        const ProcessServices::User processor;
        EXPECT_EQ(ProcessServices::userCount(), 1);
        EXPECT_FALSE(ProcessServices::endOfModule(services));
        EXPECT_EQ(log, std::vector<std::string>{"writer settled"});
        EXPECT_EQ(writer.name, "writer") << "still there for the processor";
    }
    EXPECT_EQ(ProcessServices::userCount(), 0);
    EXPECT_TRUE(ProcessServices::endOfModule(services));
    EXPECT_EQ(log, (std::vector<std::string>{"writer settled", "facts", "writer"}));
}
} // namespace halvek::detail
