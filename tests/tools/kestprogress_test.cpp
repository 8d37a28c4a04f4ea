#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <kest/raii.h>
#include <kestsim/testkit.h>

#include "core/updater.h"

using kestsim::run;
using kestsim::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

void beat() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

// kestprogress running beside the test, its output read line by line as it comes, so that the
// test can play the updater one record at a time, whatever the machine's load.
class Watcher {
public:
    explicit Watcher(const std::vector<std::string> &args)
    {
        int p[2];
        EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
        out_.reset(p[0]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(p[1], 1);
            const std::string prog = kestsim::bin_dir() + "/kestprogress";
            std::vector<char *> argv{const_cast<char *>(prog.c_str())};
            for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(prog.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(p[1]);
    }
    ~Watcher()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The next line it prints ("" when none comes within 30 seconds or the output ends).
    std::string next_line()
    {
        for (;;) {
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            pollfd p{out_.get(), POLLIN, 0};
            char buf[4096];
            ssize_t n = ::poll(&p, 1, 30000) > 0 ? ::read(out_.get(), buf, sizeof buf) : 0;
            if (n <= 0) return "";
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }
    // Everything else it prints, and its exit status.
    int finish(std::vector<std::string> &rest)
    {
        for (std::string l; !(l = next_line()).empty();) rest.push_back(l);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    kest::unique_fd out_;
    std::string buffer_;
};

}  // namespace

class Kestprogress : public kestsim::ApplianceTest {
protected:
    const std::string prog = kestsim::bin_dir() + "/kestprogress";
};

TEST_F(Kestprogress, FollowsAnUpdateToItsEndAsJson)
{
    Watcher w({"--wait", "--json", "--timeout", "120"});
    UPDTSetProgress('A', 0);
    EXPECT_EQ(w.next_line(), R"({"stage":"A","percent":0,"error":0,"message":"","state":"running"})");
    UPDTSetProgress('P', 40);
    EXPECT_EQ(w.next_line(), R"({"stage":"P","percent":40,"error":0,"message":"","state":"running"})");
    UPDTSetProgress('P', 40);  // no change: nothing shown
    beat();
    UPDTSetProgress('C', 70);
    EXPECT_EQ(w.next_line(), R"({"stage":"C","percent":70,"error":0,"message":"","state":"running"})");
    UPDTSetExtraMsg("Almost there.");
    EXPECT_EQ(w.next_line(), R"({"stage":"C","percent":70,"error":0,"message":"Almost there.","state":"running"})");
    UPDTSetProgress('C', 100);  // overwrites "C:70:" in place
    EXPECT_EQ(w.next_line(), R"({"stage":"C","percent":100,"error":0,"message":"Almost there.","state":"running"})");
    UPDTSetProgress('R', 0);
    std::vector<std::string> rest;
    EXPECT_EQ(w.finish(rest), 0);
    EXPECT_THAT(rest, ElementsAre(R"({"stage":"R","percent":100,"error":0,"message":"Almost there.","state":"done"})"));
}

TEST_F(Kestprogress, AFailedUpdateEndsWithItsErrorCode)
{
    // The final record of a success can still be followed by a failure: it is waited for.
    Watcher w({"--wait"});
    UPDTSetProgress('P', 20);
    EXPECT_EQ(w.next_line(), "P  20%  updating the boot partitions");
    UPDTSetExtraMsg("The patch does not fit.");
    UPDTSetProgress('R', 0);
    UPDTSetProgress('R', -2);
    std::vector<std::string> rest;
    EXPECT_EQ(w.finish(rest), 2);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), "R   0%  failed with error 2 - The patch does not fit.");

    write_file(UPDT_PROGRESS_FILE, "P:-16:      ");
    auto r = run(prog, {"--once", "--json"});
    EXPECT_EQ(r.exit_code, 16);
    EXPECT_THAT(r.out, HasSubstr(R"("error":16)"));
}

TEST_F(Kestprogress, MessageReachesTheTerminalWithoutControlCharacters)
{
    // An escape sequence, a carriage return, DEL and a C1 control (UTF-8) are dropped; other UTF-8 stays.
    write_file(UPDT_MESSAGE_FILE, "extramsg=\"Disk \x1b"
                                  "]0;owned"
                                  "\x07"
                                  "full"
                                  "\r"
                                  "\x7f"
                                  " "
                                  "\xc2\x9b"
                                  "2J"
                                  "\xc3\xa9"
                                  "t"
                                  "\xc3\xa9"
                                  "\"\n");
    write_file(UPDT_PROGRESS_FILE, "P:-16:      ");
    auto r = run(prog, {"--once"});
    EXPECT_EQ(r.exit_code, 16);
    EXPECT_THAT(r.out, HasSubstr("Disk ]0;ownedfull 2J\xc3\xa9"
                                 "t\xc3\xa9"));
    EXPECT_EQ(r.out.find_first_of("\x1b"
                                  "\x07"
                                  "\r"
                                  "\x7f"),
              std::string::npos);
}

TEST_F(Kestprogress, ToleratesMissingHalfWrittenAndReplacedFiles)
{
    EXPECT_EQ(run(prog, {"--once"}).exit_code, 1);  // no record yet
    Watcher w({"--wait", "--timeout", "120"});
    beat();
    write_file(UPDT_PROGRESS_FILE, "");  // created empty
    beat();
    write_file(UPDT_PROGRESS_FILE, "P:4");  // half a record
    beat();
    UPDTSetProgress('P', 50);
    EXPECT_EQ(w.next_line(), "P  50%  updating the boot partitions");
    ::unlink(UPDT_PROGRESS_FILE);
    beat();
    write_file("/tmp/update.progress.new", "C:80:      ");
    ASSERT_EQ(::rename("/tmp/update.progress.new", UPDT_PROGRESS_FILE), 0);  // replaced under it
    EXPECT_EQ(w.next_line(), "C  80%  staging the patch");
    write_file(UPDT_PROGRESS_FILE, "S:0:      ");
    std::vector<std::string> rest;
    EXPECT_EQ(w.finish(rest), 0);
    EXPECT_THAT(rest, ElementsAre("S 100%  done"));
}

TEST_F(Kestprogress, NeverHoldsTheUpdatersLock)
{
    // While it watches a busy file, every write that does not wait for the lock still gets it.
    int refused = 0;
    Watcher w({"--wait", "--json"});
    UPDTSetProgress('P', 0);
    EXPECT_NE(w.next_line(), "");  // it is watching
    for (int i = 0; i < 3000; ++i)
        refused += UPDTWriteStatusFile(UPDT_PROGRESS_FILE, i % 2 ? "P:1:      " : "P:2:      ", 0) != 0;
    UPDTSetProgress('R', 0);
    std::vector<std::string> rest;
    EXPECT_EQ(w.finish(rest), 0);
    EXPECT_EQ(refused, 0);
}

TEST_F(Kestprogress, TimeoutAndUsage)
{
    UPDTSetProgress('P', 10);
    const auto start = std::chrono::steady_clock::now();
    auto r = run(prog, {"--wait", "--timeout", "1"});
    EXPECT_EQ(r.exit_code, 124);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // not held up by the missing end
    EXPECT_EQ(r.out, "P  10%  updating the boot partitions\n");
    EXPECT_EQ(run(prog, {"--wait", "--once"}).exit_code, 2);
    EXPECT_EQ(run(prog, {"--timeout", "soon"}).exit_code, 2);
    EXPECT_EQ(run(prog, {"--help"}).exit_code, 0);
}
