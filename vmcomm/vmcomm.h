/* The guest end of the channel to the hosting appliance: System V message queues, the guest
 * command exchange on them, and the serial query. */
#ifndef KEST_VMCOMM_H
#define KEST_VMCOMM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VMCOMM_GUEST_KEY_FILE "/tmp/kestguestvmcomm/msg_queue_key_file"
#define VMCOMM_HOST_KEY_FILE  "/tmp/kestvmcomm/msg_queue_key_file"
#define VMCOMM_EXPIRED_FILE   "/tmp/kestguestvmcomm/expired_message"

#define VMCOMM_QUEUE_REQUEST 2
#define VMCOMM_QUEUE_REPLY   6
#define VMCOMM_QUEUE_EXPIRED 4

#define VMCOMM_MESSAGE_SIZE 4096
#define VMCOMM_TEXT_SIZE    4088

typedef struct VmcommMessage {
    long mtype;
    char text[VMCOMM_TEXT_SIZE];
} VmcommMessage;

/* The id of the queue keyid names (created when missing), -1 when no key file exists or on error (logged). */
int vmcomm_msg_get_queue(int keyid);
/* 0 when the message is queued without waiting, -1 when the queue is full or on error (logged). */
int vmcomm_msg_send(int keyid, const VmcommMessage *msg);
/* The text bytes of a waiting message of mtype, -1 when none (*err ENOMSG) or on error (logged). */
int vmcomm_msg_receive(int keyid, VmcommMessage *msg, long mtype, int *err);
/* 0 when the queue is removed, -1 on error (logged). */
int vmcomm_msg_remove_queue(int keyid);
/* 0 when the reply of mtype on keyid is listed in the expired-message file, -1 on error (logged). */
int vmcomm_msg_mark_expired(long mtype, int keyid);
/* 0 when the listed expired message was taken off its queue, -1 when it is gone, the entry is invalid or on error. */
int vmcomm_msg_drain_expired(const char *mtype, const char *keyid);
/* Takes the listed expired messages off their queues; the others stay listed for a few more sweeps. */
void vmcomm_msg_sweep_expired(void);
/* 0 when the queue may hold 409600 bytes, -1 on error (logged). */
int vmcomm_msg_set_queue_size(int keyid);
/* Drops the 50 oldest messages of a queue holding more than 70; failures are logged. */
void vmcomm_msg_clear_backlog(int keyid);

/* The guest command inside a message. */
#define GUEST_COMMAND_DATA_SIZE 4032
typedef struct GuestCommand {
    long mtype;
    char reserved1[24];
    int32_t kind;
    int32_t reserved2;
    int32_t need_response;
    uint32_t datain_len;
    uint32_t dataout_len;
    int32_t command;
    int32_t param;
    int32_t result;
    char data[GUEST_COMMAND_DATA_SIZE];
} GuestCommand;

#define GUEST_RESULT_INVALID     4
#define GUEST_RESULT_SEND_FAILED 3
#define GUEST_RESULT_TIMEOUT     7
#define GUEST_RESULT_NO_MEMORY   8

#define GUEST_COMMAND_SERIAL 5

/* 0 with *result the host's result (and its reply data, to free), -1 with *result a GUEST_RESULT_* code. */
int guest_command_send(int *result, int command, int param, const void *datain, unsigned int datain_len, void **dataout,
                       int *dataout_len, int need_response, unsigned int timeout);

/* 0 with the appliance's serial number in buf (cut to fit), -1 when it cannot be had. */
int vkxm_get_serial(char *buf, int size);

#ifdef __cplusplus
}
static_assert(sizeof(VmcommMessage) == VMCOMM_MESSAGE_SIZE);
static_assert(sizeof(GuestCommand) == VMCOMM_MESSAGE_SIZE);
static_assert(__builtin_offsetof(GuestCommand, kind) == 32 && __builtin_offsetof(GuestCommand, need_response) == 40 &&
              __builtin_offsetof(GuestCommand, datain_len) == 44 &&
              __builtin_offsetof(GuestCommand, dataout_len) == 48 && __builtin_offsetof(GuestCommand, command) == 52 &&
              __builtin_offsetof(GuestCommand, param) == 56 && __builtin_offsetof(GuestCommand, result) == 60 &&
              __builtin_offsetof(GuestCommand, data) == 64);
#endif
#endif
