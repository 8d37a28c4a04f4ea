// What tests need inside the simulated appliance: the sandbox check, the system log, files and
// running programs the way the upgrade machinery does.
#ifndef KESTSIM_TESTKIT_H
#define KESTSIM_TESTKIT_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestsim {

// True inside a sandbox started by sim/kestsim; tests that touch the appliance's fixed paths run
// only there.
bool inside();

// One message received on /dev/log.
struct LogLine {
    int priority = -1;  // LOG_ERR, LOG_DEBUG, ...
    int facility = -1;  // LOG_USER, LOG_AUTH, ... (already shifted, as in <syslog.h>)
    std::string text;  // the message after the program's name
};

// Binds a datagram socket at /dev/log and collects what syslog(3) sends there.  A thread drains
// the socket all the time, so that programs under test never block in syslog while the test
// waits for them.
class SyslogCapture {
public:
    SyslogCapture();
    ~SyslogCapture();
    SyslogCapture(const SyslogCapture &) = delete;
    SyslogCapture &operator=(const SyslogCapture &) = delete;

    // Everything received so far (waits briefly for datagrams still in flight).
    const std::vector<LogLine> &lines();
    // The texts only.
    std::vector<std::string> texts();
    // The first line whose text contains `needle`, if any.
    std::optional<LogLine> find(std::string_view needle);
    void clear();

private:
    void reader();
    void settle();
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<bool> busy_{false};  // the reader holds a line not yet counted
    std::mutex mutex_;
    std::vector<LogLine> received_;
    std::vector<LogLine> lines_;  // the snapshot handed out by lines()
    std::thread thread_;
};

// Files.
void write_file(const std::string &path, std::string_view content, mode_t mode = 0644);
std::optional<std::string> read_file(const std::string &path);
void make_dirs(const std::string &path);
bool exists(const std::string &path);
std::vector<std::string> list_dir(const std::string &path);
// Removes `path` and everything below it, as the appliance's own cleanup does.  Refuses, with a
// std::runtime_error naming the mount point, when one lies at or below `path`: a tree bound in from
// outside the appliance (a checkout, a build) is never the appliance's to remove.
void remove_tree(const std::string &path);
// The mount points at or below `path` (made absolute and normal first), from /proc/self/mountinfo.
std::vector<std::string> mounts_under(const std::string &path);
// Empties the directory `dir` of the appliance's own files, as a reboot empties /tmp: every entry
// goes but the mount points found there and the directories that lead to them, which are left as
// they are.
void clear_dir(const std::string &dir);
// The type of the file system mounted last at a directory (from /proc/mounts), "" when none.
std::string mounted_type(const std::string &dir);

// Running a program.
struct RunOptions {
    std::string argv0;  // argument zero when it differs from the program's path
    std::string cwd;  // working directory ("" keeps the current one)
    std::vector<std::string> env;  // extra NAME=VALUE entries
    std::string stdin_text;
};
struct RunResult {
    int exit_code = -1;  // 0..255, or -1 when killed by a signal
    int signal = 0;
    std::string out, err;
};
RunResult run(const std::string &program, const std::vector<std::string> &args, const RunOptions &opts = {});

// Runs `body` in a forked child (credential and other process-wide changes stay there) and
// returns the child's exit status: 0 when `body` returned true.
int in_child(const std::function<bool()> &body);

// The directory of the built programs.
std::string bin_dir();

// Libfaketime preloaded with a speed-up, for runs that cross the programs' fixed pauses.
std::vector<std::string> faketime_env(int speedup = 50);

// Base of tests that use the appliance's fixed paths: skips with a reason outside the sandbox and
// gives each test the system log.
class ApplianceTest : public ::testing::Test {
protected:
    void SetUp() override;
    SyslogCapture &log() { return *log_; }

private:
    std::optional<SyslogCapture> log_;
};

}  // namespace kestsim

#endif
