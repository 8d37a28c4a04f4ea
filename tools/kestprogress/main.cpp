// kestprogress: shows a running update as the user interface sees it, from the progress record
// "/tmp/update.progress" and the message file "/tmp/update.message".
//
//   kestprogress [--json] [--wait | --once] [--timeout S]
//
// It only reads: it takes no lock (a reader holding the progress file's lock would make the
// updater drop its record), and a file that is missing, empty, half-written or replaced is
// waited for.  Changes are seen through inotify on the directory, with a poll as a safety net.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <json-c/json.h>

#include <kest/file.h>
#include <kest/raii.h>

#include "core/updater.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUsage = 2;
constexpr int kTimedOut = 124;
constexpr int kPollMs = 250;  // without inotify, and as its safety net
constexpr auto kSettle = std::chrono::milliseconds(600);  // a failure may follow the final record

struct State {
    char stage = 0;
    int value = 0;
    std::string message;
    bool operator==(const State &) const = default;

    bool ended() const { return value < 0 || ((stage == 'R' || stage == 'S') && value == 0); }
    bool failed() const { return value < 0; }
    int error() const { return value < 0 ? -value : 0; }
    int percent() const { return failed() ? 0 : ended() ? 100 : value; }
};

const char *stage_name(char s)
{
    switch (s) {
    case 'A':
        return "checking the patch";
    case 'P':
        return "updating the boot partitions";
    case 'C':
        return "staging the patch";
    case 'R':
    case 'S':
        return "finishing";
    default:
        return "";
    }
}

// "<stage>:<value>:" at the start of the file; anything after the second colon is ignored.  No
// value when the file is missing or holds no whole record.
std::optional<State> read_record()
{
    kest::unique_fd fd{::open(UPDT_PROGRESS_FILE, O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (!fd) return std::nullopt;
    char buf[64];
    ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
    if (n < 4) return std::nullopt;
    const std::string_view text(buf, static_cast<size_t>(n));
    if (text[0] < 'A' || text[0] > 'Z' || text[1] != ':') return std::nullopt;
    size_t i = 2;
    const bool negative = text[i] == '-';
    if (negative) ++i;
    const size_t digits = i;
    long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000)
        value = value * 10 + (text[i++] - '0');
    if (i == digits || i >= text.size() || text[i] != ':') return std::nullopt;
    State s;
    s.stage = text[0];
    s.value = static_cast<int>(negative ? -value : value);
    return s;
}

std::string read_message()
{
    char text[1024] = "";
    if (KLIBCFileGetKeyValue(UPDT_MESSAGE_FILE, "extramsg", text, sizeof text, 0) <= 0) return "";
    // Whoever wrote the file, its text reaches a terminal only as text: control characters (C0,
    // DEL and the C1 range as UTF-8 encodes it) would move the cursor or start escape sequences.
    std::string shown;
    for (size_t i = 0; text[i]; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            ++i;
            continue;
        }
        if (c >= 0x20 && c != 0x7F) shown += static_cast<char>(c);
    }
    return shown;
}

class Display {
public:
    explicit Display(bool json) : json_(json), tty_(!json && ::isatty(1) == 1) {}
    ~Display()
    {
        if (tty_ && drawn_) (void)std::fputc('\n', stdout);
    }
    Display(const Display &) = delete;
    Display &operator=(const Display &) = delete;

    void waiting()
    {
        if (tty_) {
            std::printf("\rwaiting for %s", UPDT_PROGRESS_FILE);
            (void)std::fflush(stdout);
            drawn_ = true;
        }
    }

    void show(const State &s)
    {
        if (json_) {
            json_object *o = json_object_new_object();
            json_object_object_add(o, "stage", json_object_new_string(std::string(1, s.stage).c_str()));
            json_object_object_add(o, "percent", json_object_new_int(s.percent()));
            json_object_object_add(o, "error", json_object_new_int(s.error()));
            json_object_object_add(o, "message", json_object_new_string(s.message.c_str()));
            json_object_object_add(o, "state",
                                   json_object_new_string(s.failed()  ? "failed"
                                                          : s.ended() ? "done"
                                                                      : "running"));
            std::printf("%s\n",
                        json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
            json_object_put(o);
        } else {
            std::string what = s.failed()  ? "failed with error " + std::to_string(s.error())
                               : s.ended() ? "done"
                                           : stage_name(s.stage);
            if (!s.message.empty()) what += " - " + s.message;
            if (tty_) {
                const int width = 40, filled = s.percent() * width / 100;
                std::printf("\r\033[K[%s%s] %c %3d%%  %s", std::string(static_cast<size_t>(filled), '#').c_str(),
                            std::string(static_cast<size_t>(width - filled), ' ').c_str(), s.stage, s.percent(),
                            what.c_str());
                drawn_ = true;
            } else {
                std::printf("%c %3d%%  %s\n", s.stage, s.percent(), what.c_str());
            }
        }
        (void)std::fflush(stdout);
    }

private:
    bool json_, tty_, drawn_ = false;
};

// Wakes up when a file in the progress file's directory changes, or after a short poll.
class Watch {
public:
    Watch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ && ::inotify_add_watch(fd_.get(), "/tmp",
                                       IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_DELETE) < 0)
            fd_.reset();
    }
    // Waits at most `ms` for a change.
    void wait(int ms)
    {
        if (!fd_) {
            ::poll(nullptr, 0, std::min(ms, kPollMs));
            return;
        }
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, std::min(ms, 1000)) > 0) {
            alignas(inotify_event) char buf[4096];
            while (::read(fd_.get(), buf, sizeof buf) > 0) {}
        }
    }

private:
    kest::unique_fd fd_;
};

int usage(FILE *to, int status)
{
    (void)std::fputs("usage: kestprogress [--json] [--wait | --once] [--timeout SECONDS]\n", to);
    return status;
}

// Shows each new record until the update ends (with --wait) or the time runs out; the exit code.
int follow(Display &display, bool wait, double timeout)
{
    Watch watch;
    const auto start = Clock::now();
    std::optional<State> shown;
    std::optional<Clock::time_point> ended_at;
    bool told_waiting = false;
    for (;;) {
        if (auto s = read_record()) {
            s->message = read_message();
            if (s != shown) {
                display.show(*s);
                shown = s;
                ended_at.reset();
                if (s->ended()) ended_at = Clock::now();
            }
        } else if (!shown && !told_waiting) {
            display.waiting();
            told_waiting = true;
        }
        const auto now = Clock::now();
        if (wait && ended_at && (shown->failed() || now - *ended_at >= kSettle))
            return shown->failed() ? shown->error() : 0;
        int ms = 1000;
        if (timeout >= 0) {
            const double left = timeout - std::chrono::duration<double>(now - start).count();
            if (left <= 0) return kTimedOut;
            ms = std::max(1, static_cast<int>(left * 1000));
        }
        if (wait && ended_at) ms = std::min(ms, 100);
        watch.wait(ms);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    enum { kJson = 1, kWait, kOnce, kTimeout, kHelp };
    static const option longs[] = {
        {"json", no_argument, nullptr, kJson}, {"wait", no_argument, nullptr, kWait},
        {"once", no_argument, nullptr, kOnce}, {"timeout", required_argument, nullptr, kTimeout},
        {"help", no_argument, nullptr, kHelp}, {nullptr, 0, nullptr, 0}};
    bool json = false, wait = false, once = false;
    double timeout = -1;
    for (int c; (c = ::getopt_long(argc, argv, "h", longs, nullptr)) != -1;) {
        switch (c) {
        case kJson:
            json = true;
            break;
        case kWait:
            wait = true;
            break;
        case kOnce:
            once = true;
            break;
        case kTimeout: {
            char *end = nullptr;
            timeout = std::strtod(optarg, &end);
            if (!*optarg || *end || timeout < 0) {
                (void)std::fprintf(stderr, "kestprogress: --timeout takes a number of seconds\n");
                return kUsage;
            }
            break;
        }
        case 'h':
        case kHelp:
            return usage(stdout, 0);
        default:
            return usage(stderr, kUsage);
        }
    }
    if (optind != argc || (wait && once)) return usage(stderr, kUsage);

    Display display(json);
    if (once) {
        auto s = read_record();
        if (!s) {
            (void)std::fprintf(stderr, "kestprogress: no progress record in %s\n", UPDT_PROGRESS_FILE);
            return 1;
        }
        s->message = read_message();
        display.show(*s);
        return s->failed() ? s->error() : 0;
    }

    return follow(display, wait, timeout);
}
