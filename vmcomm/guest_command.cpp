// One guest command: the request on queue 2, and, when an answer is wanted, polling queue 6 for
// the reply with the request's message type.
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <kest/log.h>

#include "vmcomm.h"

namespace {
constexpr useconds_t kPollUs = 100000;

// An abandoned request is recorded with the queue its late reply will arrive in, so that a sweep
// can take the reply off that queue.
void mark_expired(long mtype) { vmcomm_msg_mark_expired(mtype, VMCOMM_QUEUE_REPLY); }
}  // namespace

extern "C" int guest_command_send(int *result, int command, int param, const void *datain, unsigned int datain_len,
                                  void **dataout, int *dataout_len, int need_response, unsigned int timeout)
{
    if (!result) {
        KLOGE("Invalid parameter");
        return -1;
    }
    if (param == 0 || (!datain && datain_len != 0) || (!dataout != !dataout_len)) {
        KLOGE("Invalid parameter");
        *result = GUEST_RESULT_INVALID;
        return -1;
    }
    if (datain_len > GUEST_COMMAND_DATA_SIZE) {
        KLOGE("Message too long: %d", static_cast<int>(datain_len));
        *result = GUEST_RESULT_INVALID;
        return -1;
    }
    timeval now{};
    ::gettimeofday(&now, nullptr);
    ::srand(static_cast<unsigned>(static_cast<uint32_t>(now.tv_sec) * 1000000u + static_cast<uint32_t>(now.tv_usec) +
                                  static_cast<uint32_t>(::getpid())));
    GuestCommand msg;
    std::memset(&msg, 0, sizeof msg);
    msg.mtype = ::rand();
    msg.kind = 1;
    msg.need_response = need_response;
    msg.datain_len = datain_len;
    msg.command = command;
    msg.param = param;
    if (datain_len) std::memcpy(msg.data, datain, datain_len);
    const long mtype = msg.mtype;
    auto *as_message = reinterpret_cast<VmcommMessage *>(&msg);

    if (vmcomm_msg_send(VMCOMM_QUEUE_REQUEST, as_message) != 0) {
        KLOGE("Failed to send command");
        *result = GUEST_RESULT_SEND_FAILED;
        return -1;
    }
    if (!need_response) return 0;

    for (unsigned long waited = 0;;) {
        int err = 0;
        if (vmcomm_msg_receive(VMCOMM_QUEUE_REPLY, as_message, mtype, &err) >= 0) {
            if (waited >= timeout) break;
            if (msg.dataout_len > GUEST_COMMAND_DATA_SIZE) {  // outside the format: not trusted
                KLOGE("Invalid reply data length: %u", msg.dataout_len);
                *result = GUEST_RESULT_SEND_FAILED;
                return -1;
            }
            if (dataout && msg.dataout_len != 0) {
                void *copy = std::malloc(msg.dataout_len);
                if (!copy) {
                    KLOGE("Failed to malloc memory for dataout");
                    *result = GUEST_RESULT_NO_MEMORY;
                    return -1;
                }
                std::memcpy(copy, msg.data, msg.dataout_len);
                *dataout = copy;
                *dataout_len = static_cast<int>(msg.dataout_len);
            }
            *result = msg.result;
            return 0;
        }
        if (err != ENOMSG) {
            char buf[1024];
            KLOGE("Failed to receive response from host: %s", strerror_r(err, buf, sizeof buf));
            *result = GUEST_RESULT_SEND_FAILED;
            mark_expired(mtype);
            return -1;
        }
        waited += kPollUs;
        ::usleep(kPollUs);
        if (waited >= timeout) break;
    }
    KLOGE("Failed to retrieve message from host [timeout]");
    *result = GUEST_RESULT_TIMEOUT;
    mark_expired(mtype);
    return -1;
}
