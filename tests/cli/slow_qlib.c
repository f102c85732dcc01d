/* A maker's library whose read call is slow: it takes ZODA_TEST_QLIB_READ_MS milliseconds, for
 * the first ZODA_TEST_QLIB_SLOW_READS reads (all of them when that is not set), then none.
 * What a driver on a slow bus looks like to a watch. Opening gives handle 257 to card 1. */
#include <stdlib.h>
#include <time.h>

#include "controller/qlib.h"

static long slow_reads_done = 0;

int32_t QAPIExtOpenCard(int32_t card_type, int32_t card_no) {
    (void)card_type;
    return card_no == 0 ? 257 : 0;
}
int32_t QAPIExtCloseCard(int32_t handle) {
    (void)handle;
    return 0;
}
int32_t QAPIExtSpecial(int32_t handle, int32_t job, int32_t parameter1, int32_t parameter2) {
    (void)handle, (void)job, (void)parameter1, (void)parameter2;
    return 0;
}
int32_t QAPIExtReadDI32(int32_t handle, int32_t channel, int32_t mode) {
    (void)handle, (void)channel, (void)mode;
    const char* milliseconds = getenv("ZODA_TEST_QLIB_READ_MS");
    const char* slow_reads = getenv("ZODA_TEST_QLIB_SLOW_READS");
    if (milliseconds == NULL || (slow_reads != NULL && slow_reads_done >= atol(slow_reads))) return 0;
    ++slow_reads_done;
    const long ms = atol(milliseconds);
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
    return 0;
}
int32_t QAPIExtWriteDO32(int32_t handle, int32_t channel, int32_t value, int32_t mode) {
    (void)handle, (void)channel, (void)value, (void)mode;
    return 0;
}
