// kestsim-vmhost: the hosting appliance's side of the guest channel, for tests and demos.
// It creates the guest's key file and expired-reply file, takes requests from queue 2 and
// answers on queue 6 with each request's message type.  Command 5 is answered with the serial
// (with --unique, "<serial>-<n>" for the n-th request).  Every request is recorded in
// /tmp/kestsim-vmhost.log as "mtype command param datain_len need_response".  The queues get room
// for 100 messages, as the guest's housekeeping gives them.
//
//   kestsim-vmhost [--serial S] [--unique] [--result N] [--no-data] [--delay-ms N] [--never]
//                  [--count N] [--setup-only]
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vmcomm.h"

namespace {

// The queue, room for 100 messages, as the guest's housekeeping sets it.
int queue(int keyid)
{
    key_t key = ::ftok(VMCOMM_GUEST_KEY_FILE, keyid);
    int q = key == -1 ? -1 : ::msgget(key, IPC_CREAT | 0600);
    msqid_ds ds{};
    if (q >= 0 && ::msgctl(q, IPC_STAT, &ds) == 0) {
        ds.msg_qbytes = 409600;
        ::msgctl(q, IPC_SET, &ds);
    }
    return q;
}

void touch(const char *path)
{
    if (FILE *f = std::fopen(path, "a")) (void)std::fclose(f);
}

}  // namespace

int main(int argc, char **argv)
{
    std::string serial = "KXM0000000";
    bool unique = false, no_data = false, never = false, setup_only = false;
    int result = 0, delay_ms = 0;
    long count = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--serial")
            serial = next();
        else if (a == "--unique")
            unique = true;
        else if (a == "--result")
            result = std::atoi(next().c_str());
        else if (a == "--no-data")
            no_data = true;
        else if (a == "--delay-ms")
            delay_ms = std::atoi(next().c_str());
        else if (a == "--never")
            never = true;
        else if (a == "--count")
            count = std::atol(next().c_str());
        else if (a == "--setup-only")
            setup_only = true;
        else {
            (void)std::fprintf(stderr, "kestsim-vmhost: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    ::mkdir("/tmp/kestguestvmcomm", 0755);
    touch(VMCOMM_GUEST_KEY_FILE);
    touch(VMCOMM_EXPIRED_FILE);
    const int requests = queue(VMCOMM_QUEUE_REQUEST), replies = queue(VMCOMM_QUEUE_REPLY);
    if (requests < 0 || replies < 0) {
        std::perror("kestsim-vmhost: queues");
        return 1;
    }
    if (setup_only) return 0;
    std::printf("ready\n");
    (void)std::fflush(stdout);
    for (long served = 0; count < 0 || served < count; ++served) {
        GuestCommand msg;
        if (::msgrcv(requests, &msg, VMCOMM_TEXT_SIZE, 0, 0) < 0) {
            if (errno == EINTR) continue;
            std::perror("kestsim-vmhost: msgrcv");
            return 1;
        }
        if (FILE *log = std::fopen("/tmp/kestsim-vmhost.log", "a")) {
            (void)std::fprintf(log, "%ld %d %d %u %d\n", msg.mtype, msg.command, msg.param, msg.datain_len,
                               msg.need_response);
            (void)std::fclose(log);
        }
        if (never || !msg.need_response) continue;
        if (delay_ms) ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
        GuestCommand reply;
        std::memset(&reply, 0, sizeof reply);
        reply.mtype = msg.mtype;
        reply.result = result;
        if (msg.command == GUEST_COMMAND_SERIAL && !no_data) {
            std::string text = unique ? serial + "-" + std::to_string(served) : serial;
            text.resize(std::min<size_t>(text.size(), GUEST_COMMAND_DATA_SIZE - 1));
            std::memcpy(reply.data, text.c_str(), text.size() + 1);
            reply.dataout_len = static_cast<uint32_t>(text.size() + 1);
        }
        if (::msgsnd(replies, &reply, VMCOMM_TEXT_SIZE, 0) != 0) std::perror("kestsim-vmhost: msgsnd");
    }
    return 0;
}
