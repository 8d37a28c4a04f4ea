// The guest command reply from the host: any 4088 bytes of reply are taken with the data length
// checked, copied without reading past the message, and the serial query makes a C string of
// data that may lack its NUL.
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "vmcomm.h"

namespace {
constexpr long kType = 424242;
}

// Every request of this process carries the same message type, so the reply can be queued
// before the request is made (the program's own definition comes before the C library's).
extern "C" int rand(void) noexcept { return static_cast<int>(kType); }

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::require_sandbox();
    ::mkdir("/tmp/kestguestvmcomm", 0755);
    fuzz::put(VMCOMM_GUEST_KEY_FILE, "");
    return 0;
}

namespace {
void queue_reply(const uint8_t *data, size_t size)
{
    VmcommMessage reply;
    std::memset(&reply, 0, sizeof reply);
    reply.mtype = kType;
    std::memcpy(reply.text, data, std::min(size, sizeof reply.text));
    FUZZ_CHECK(vmcomm_msg_send(VMCOMM_QUEUE_REPLY, &reply) == 0);
}

void drop_requests()
{
    VmcommMessage m;
    while (vmcomm_msg_receive(VMCOMM_QUEUE_REQUEST, &m, 0, nullptr) >= 0) {}
}
}  // namespace

// Input: the reply's text (the bytes after the message type), cut or padded with zeros to 4088.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(sizeof(VmcommMessage::text), '\0');
    std::memcpy(text.data(), data, std::min(size, text.size()));
    queue_reply(data, size);
    int result = -1, len = -1;
    void *out = nullptr;
    int rc = guest_command_send(&result, GUEST_COMMAND_SERIAL, 1, "in", 2, &out, &len, 1, 1000000);
    if (rc == 0 && out) {
        FUZZ_CHECK(len > 0 && len <= GUEST_COMMAND_DATA_SIZE);
        constexpr size_t kDataInText = offsetof(GuestCommand, data) - offsetof(GuestCommand, reserved1);
        FUZZ_CHECK(std::memcmp(out, text.data() + kDataInText, static_cast<size_t>(len)) == 0);
    }
    std::free(out);
    drop_requests();

    queue_reply(data, size);
    char serial[40];
    std::memset(serial, 0x7f, sizeof serial);
    if (vkxm_get_serial(serial, 32) == 0) FUZZ_CHECK(std::memchr(serial, '\0', 32) && serial[32] == 0x7f);
    drop_requests();
    VmcommMessage leftover;
    while (vmcomm_msg_receive(VMCOMM_QUEUE_REPLY, &leftover, 0, nullptr) >= 0) {}
    return 0;
}
