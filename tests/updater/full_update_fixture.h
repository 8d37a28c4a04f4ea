// The base of the full-update scenario tests: an appliance with boot and system partitions, and
// the files the update leaves for the user interface.
#ifndef KEST_TESTS_FULL_UPDATE_FIXTURE_H
#define KEST_TESTS_FULL_UPDATE_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <string>
#include <vector>

#include <kestsim/testkit.h>

#include "core/updater.h"

namespace kestsim {

// The updater of the patch in `patch_dir` run as the upgrade machinery runs it, under
// kestsim-killpoint with the given options (its steps, or the step to kill at).
inline RunResult run_killpoint(const std::string &patch_dir, const std::vector<std::string> &tracer)
{
    RunOptions opts;
    opts.cwd = patch_dir;
    opts.env = faketime_env(50);
    // LeakSanitizer stops a process's threads with ptrace at exit, which a process the tracer
    // already traces cannot allow: in a sanitizer build the traced run's leak check is off (the
    // untraced runs keep it).
    for (auto &e : opts.env)
        if (e.starts_with("ASAN_OPTIONS=")) e += ":detect_leaks=0";
    std::vector<std::string> args = tracer;
    args.push_back("--");
    args.push_back(patch_dir + "/updater");
    return run(bin_dir() + "/kestsim-killpoint", args, opts);
}

}  // namespace kestsim

class FullUpdate : public kestsim::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        if (IsSkipped()) return;
        if (!kestsim::exists("/dev/kestboot2") || !kestsim::exists("/dev/md0"))
            GTEST_SKIP() << "needs the boot and system partitions";
    }
    std::string update_log() { return kestsim::read_file("/var/log/kestupdate.log").value_or(""); }
    std::string progress() { return kestsim::read_file("/tmp/update.progress").value_or(""); }
    // The start of a progress record: "<stage>:<value>".
    static std::string record(updt::Stage stage, int value)
    {
        return updt::letter(stage) + (":" + std::to_string(value));
    }
    static std::string failed(updt::Stage stage, updt::ExitCode code) { return record(stage, -updt::code(code)); }

    // From here on the checksum program fails for the staged archive only (its checksum file),
    // until restore_cksum().
    static void fail_cksum_of_staged_archive()
    {
        kestsim::write_file(
            "/tmp/cksum-standin",
            "#!/bin/sh\nfor a; do case \"$a\" in KestUpgrade*) exit 1;; esac; done\nexec /tmp/kestcksum \"$@\"\n",
            0755);
        ASSERT_EQ(kestsim::run("/bin/cp", {"/usr/bin/cksum", "/tmp/kestcksum"}).exit_code, 0);
        ASSERT_EQ(::mount("/tmp/cksum-standin", "/usr/bin/cksum", nullptr, MS_BIND, nullptr), 0);
    }
    static void restore_cksum() { ::umount("/usr/bin/cksum"); }

    // The patch's list with a wrong sample sum for the kernel: the images never verify, and the
    // update rolls back after the boot-partition phase.
    static void break_kernel_line(const std::string &list)
    {
        std::string text = *kestsim::read_file(list);
        size_t line_end = text.find('\n');
        size_t last_space = text.rfind(' ', line_end);
        text.replace(last_space + 1, line_end - last_space - 1, "99999");
        kestsim::write_file(list, text);
    }

    // What a reboot leaves of a killed run: nothing mounted, the kernel's counter reset.
    static void reboot()
    {
        while (::umount("/tmp/bootmnt") == 0) {}
        while (::umount("/tmpRoot") == 0) {}
        kestsim::write_file("/proc/sys/kernel/kest_install_flag", "0");
    }
};

#endif
