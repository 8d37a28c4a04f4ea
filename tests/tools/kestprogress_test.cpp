#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <kest/raii.h>
#include <kestsim/testkit.h>

#include "updater.h"

using kestsim::run;
using kestsim::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

void beat() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

}  // namespace

class Kestprogress : public kestsim::ApplianceTest {
protected:
    const std::string prog = kestsim::bin_dir() + "/kestprogress";

    // Runs kestprogress while `writer` plays the updater's part.
    template <typename F>
    kestsim::RunResult watch(const std::vector<std::string> &args, F writer)
    {
        kestsim::RunResult r;
        std::thread t([&] { r = run(prog, args); });
        beat();
        writer();
        t.join();
        return r;
    }
};

TEST_F(Kestprogress, FollowsAnUpdateToItsEndAsJson)
{
    auto r = watch({"--wait", "--json", "--timeout", "20"}, [] {
        for (auto [stage, value] : {std::pair{'A', 0}, {'P', 40}, {'P', 40}, {'C', 70}}) {
            UPDTSetProgress(stage, value);
            beat();
        }
        UPDTSetExtraMsg("Almost there.");
        beat();
        UPDTSetProgress('C', 100);  // overwrites "C:70:" in place
        beat();
        UPDTSetProgress('R', 0);
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(lines(r.out),
                ElementsAre(R"({"stage":"A","percent":0,"error":0,"message":"","state":"running"})",
                            R"({"stage":"P","percent":40,"error":0,"message":"","state":"running"})",
                            R"({"stage":"C","percent":70,"error":0,"message":"","state":"running"})",
                            R"({"stage":"C","percent":70,"error":0,"message":"Almost there.","state":"running"})",
                            R"({"stage":"C","percent":100,"error":0,"message":"Almost there.","state":"running"})",
                            R"({"stage":"R","percent":100,"error":0,"message":"Almost there.","state":"done"})"));
}

TEST_F(Kestprogress, AFailedUpdateEndsWithItsErrorCode)
{
    // The final record of a success can still be followed by a failure: it is waited for.
    auto r = watch({"--wait"}, [] {
        UPDTSetProgress('P', 20);
        beat();
        UPDTSetExtraMsg("The patch does not fit.");
        UPDTSetProgress('R', 0);
        UPDTSetProgress('R', -2);
    });
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(lines(r.out).back(), "R   0%  failed with error 2 - The patch does not fit.");

    write_file(UPDT_PROGRESS_FILE, "P:-16:      ");
    r = run(prog, {"--once", "--json"});
    EXPECT_EQ(r.exit_code, 16);
    EXPECT_THAT(r.out, HasSubstr(R"("error":16)"));
}

TEST_F(Kestprogress, ToleratesMissingHalfWrittenAndReplacedFiles)
{
    EXPECT_EQ(run(prog, {"--once"}).exit_code, 1);  // no record yet
    auto r = watch({"--wait", "--timeout", "20"}, [] {
        write_file(UPDT_PROGRESS_FILE, "");  // created empty
        beat();
        write_file(UPDT_PROGRESS_FILE, "P:4");  // half a record
        beat();
        UPDTSetProgress('P', 50);
        beat();
        ::unlink(UPDT_PROGRESS_FILE);
        beat();
        write_file("/tmp/update.progress.new", "C:80:      ");
        ::rename("/tmp/update.progress.new", UPDT_PROGRESS_FILE);  // replaced under it
        beat();
        write_file(UPDT_PROGRESS_FILE, "S:0:      ");
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(lines(r.out), ElementsAre("P  50%  updating the boot partitions", "C  80%  staging the patch", "S 100%  done"));
}

TEST_F(Kestprogress, NeverHoldsTheUpdatersLock)
{
    // While it watches a busy file, every write that does not wait for the lock still gets it.
    int refused = 0;
    auto r = watch({"--wait", "--json"}, [&] {
        for (int i = 0; i < 3000; ++i) refused += UPDTWriteStatusFile(UPDT_PROGRESS_FILE, i % 2 ? "P:1:      " : "P:2:      ", 0) != 0;
        UPDTSetProgress('R', 0);
    });
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(Kestprogress, TimeoutAndUsage)
{
    UPDTSetProgress('P', 10);
    const auto start = std::chrono::steady_clock::now();
    auto r = run(prog, {"--wait", "--timeout", "1"});
    EXPECT_EQ(r.exit_code, 124);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(r.out, "P  10%  updating the boot partitions\n");
    EXPECT_EQ(run(prog, {"--wait", "--once"}).exit_code, 2);
    EXPECT_EQ(run(prog, {"--timeout", "soon"}).exit_code, 2);
    EXPECT_EQ(run(prog, {"--help"}).exit_code, 0);
}
