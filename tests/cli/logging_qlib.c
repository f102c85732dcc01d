/* A maker's library that writes every call it gets to the file named by ZODA_TEST_QLIB_LOG, one
 * line each and at once, so a test can tell which handles a program opened and closed even when
 * the program was stopped by a signal. Cards 1 and 2 answer (handles 0x101 and 0x102). A card
 * set to input reads a word that counts up every fourth read, so a watcher sees changes; one
 * set to output reads back its latch. */
#include <stdio.h>
#include <stdlib.h>

#include "controller/qlib.h"

enum { kCards = 2, kFirstHandle = 0x101 };

static int open_card[kCards];
static int output[kCards];
static uint32_t latch[kCards];
static uint32_t reads[kCards];

static void Log(const char* format, long a, long b, long c, long d) {
    const char* path = getenv("ZODA_TEST_QLIB_LOG");
    if (path == NULL) return;
    FILE* log = fopen(path, "a");
    if (log == NULL) return;
    fprintf(log, format, a, b, c, d);
    fputc('\n', log);
    fclose(log);
}

static int Slot(int32_t handle) {
    const int slot = handle - kFirstHandle;
    return slot >= 0 && slot < kCards && open_card[slot] ? slot : -1;
}

int32_t QAPIExtOpenCard(int32_t card_type, int32_t card_no) {
    int32_t handle = 0;
    if (card_type == QLIB_CARD_TYPE_ZODA_TTL24 && card_no >= 0 && card_no < kCards && !open_card[card_no]) {
        open_card[card_no] = 1;
        handle = kFirstHandle + card_no;
    }
    Log("open %ld %ld -> %ld", card_type, card_no, handle, 0);
    return handle;
}

int32_t QAPIExtCloseCard(int32_t handle) {
    const int slot = Slot(handle);
    Log(slot < 0 ? "close %ld (not open)" : "close %ld", handle, 0, 0, 0);
    if (slot >= 0) open_card[slot] = 0;
    return 0;
}

int32_t QAPIExtSpecial(int32_t handle, int32_t job, int32_t parameter1, int32_t parameter2) {
    const int slot = Slot(handle);
    Log("special %ld %ld %ld %ld", handle, job, parameter1, parameter2);
    if (slot >= 0 && job == QLIB_JOB_DIRECTION) output[slot] = parameter1 == QLIB_DIRECTION_OUTPUT;
    return 0;
}

int32_t QAPIExtReadDI32(int32_t handle, int32_t channel, int32_t mode) {
    const int slot = Slot(handle);
    uint32_t word = 0;
    if (slot >= 0) word = output[slot] ? latch[slot] : ++reads[slot] / 4;
    Log("read %ld %ld %ld -> %ld", handle, channel, mode, (long)word);
    return (int32_t)word;
}

int32_t QAPIExtWriteDO32(int32_t handle, int32_t channel, int32_t value, int32_t mode) {
    const int slot = Slot(handle);
    Log("write %ld %ld %ld %ld", handle, channel, (long)(uint32_t)value, mode);
    if (slot >= 0) latch[slot] = (uint32_t)value;
    return 0;
}
