#include <kestsim/devices.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <kestsim/testkit.h>

namespace kestsim::devices {

namespace {

constexpr const char *kStateDir = "/run/kestsim-devices";

[[noreturn]] void fail(const std::string &what) { throw std::system_error(errno, std::generic_category(), what); }

void state(const std::string &file, const std::string &text)
{
    make_dirs(kStateDir);
    write_file(std::string(kStateDir) + "/" + file, text);
}

// Writes into a device file without truncating it: descriptors opened here bypass nothing, the
// file is simply opened without O_TRUNC.
void put(const std::string &path, const std::string &bytes, off_t offset)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail("open " + path);
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    ::close(fd);
    if (n != static_cast<ssize_t>(bytes.size())) fail("write " + path);
}

std::string unhex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

std::string interposer() { return KESTSIM_INTERPOSER; }

std::vector<std::string> preload_env(int faketime_speedup)
{
    std::vector<std::string> env;
    std::string preload = interposer();
    if (faketime_speedup > 0) {
        for (const std::string &e : faketime_env(faketime_speedup)) {
            if (e.starts_with("LD_PRELOAD="))
                preload = e.substr(11) + ":" + preload;
            else
                env.push_back(e);
        }
    } else {
        const char *asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                      "verify_asan_link_order=0");
    }
    env.push_back("LD_PRELOAD=" + preload);
    return env;
}

void run_with_devices(int argc, char **argv)
{
    (void)argc;
    if (!inside()) return;
    const char *preload = std::getenv("LD_PRELOAD");
    if (preload && std::string_view(preload).find(interposer()) != std::string_view::npos) return;
    for (const std::string &e : preload_env()) {
        size_t eq = e.find('=');
        ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    ::execv("/proc/self/exe", argv);
    std::perror("kestsim: cannot run the test with the device layer");
    std::exit(1);
}

std::string device(int n) { return "/dev/mtd" + std::to_string(n); }

void make_flash(const std::vector<Partition> &partitions, uint32_t erase_size)
{
    state("erasesize", std::to_string(erase_size));
    // The platform's MTD list lives in sysfs, which the sandbox does not mount: a small tree of
    // our own takes its place.
    make_dirs("/sys");
    if (::mount("kestsim-sysfs", "/sys", "tmpfs", 0, "mode=0755") != 0 && errno != EBUSY) fail("mount /sys");
    for (size_t n = 0; n < partitions.size(); ++n) {
        const std::string dev = device(static_cast<int>(n));
        // Written under another name: the device layer lets nothing grow a partition.
        write_file("/dev/.kestsim-new", std::string(partitions[n].size, '\xFF'), 0600);
        if (::rename("/dev/.kestsim-new", dev.c_str()) != 0) fail("rename " + dev);
        make_dirs("/sys/class/mtd/mtd" + std::to_string(n));
        write_file("/sys/class/mtd/mtd" + std::to_string(n) + "/name", partitions[n].name + "\n");
    }
}

std::string contents(int n) { return read_file(device(n)).value_or(""); }

void program(int n, const std::string &bytes, off_t offset) { put(device(n), bytes, offset); }

void make_bios(const std::string &rtc)
{
    write_file("/dev/kestbios", "", 0600);
    if (!rtc.empty()) state("rtc", rtc);
}

void fail_write(int n, off_t offset) { state("fail-write", "mtd" + std::to_string(n) + " " + std::to_string(offset)); }

void fail_request(unsigned long request)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lX", request);
    state("fail-ioctl", text);
}

std::vector<Request> requests()
{
    std::vector<Request> out;
    std::istringstream lines(read_file(std::string(kStateDir) + "/requests").value_or(""));
    std::string dev, req, bytes;
    int result, error;
    while (lines >> dev >> req >> result >> error >> bytes) {
        Request r;
        r.device = dev;
        r.request = std::stoul(req, nullptr, 16);
        r.result = result;
        r.error = error;
        r.bytes = bytes == "-" ? "" : unhex(bytes);
        out.push_back(r);
    }
    return out;
}

std::vector<Request> requests(unsigned long request)
{
    std::vector<Request> out;
    for (Request &r : requests())
        if (r.request == request) out.push_back(std::move(r));
    return out;
}

int make_uart()
{
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) fail("pseudo-terminal");
    const char *line = ::ptsname(master);
    if (!line) fail("ptsname");
    write_file("/dev/ttyS1", "");
    if (::mount(line, "/dev/ttyS1", nullptr, MS_BIND, nullptr) != 0) fail("bind /dev/ttyS1");
    return master;
}

}  // namespace kestsim::devices
