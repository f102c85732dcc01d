/* A maker's library whose open call does not return (for a minute, so a test run that goes
 * wrong still ends): what a driver stuck on a dead device looks like to the tool. It logs the
 * start of each call to the file named by ZODA_TEST_QLIB_LOG, so a test knows when the tool is
 * inside it.
 *
 * With ZODA_TEST_QLIB_HANG_WHEN=FILE it opens at once instead, and its read call is the one that
 * does not return, from the moment FILE exists: a device that dies while it is served. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "controller/qlib.h"

static void Log(const char* line) {
    const char* path = getenv("ZODA_TEST_QLIB_LOG");
    if (path == NULL) return;
    FILE* log = fopen(path, "a");
    if (log == NULL) return;
    fprintf(log, "%s\n", line);
    fclose(log);
}

/* Sleeps for a minute: short sleeps, each of which a signal may interrupt (and a ThreadSanitizer
 * build delivers signals in), and it goes on sleeping, as a driver waiting for its device does. */
static void Hang(void) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= 60) return;
        const struct timespec step = {0, 100 * 1000 * 1000};
        nanosleep(&step, NULL);
    }
}

int32_t QAPIExtOpenCard(int32_t card_type, int32_t card_no) {
    (void)card_type;
    if (getenv("ZODA_TEST_QLIB_HANG_WHEN") != NULL) return card_no == 0 ? 257 : 0;
    Log("open begun");
    Hang();
    return 0;
}
int32_t QAPIExtCloseCard(int32_t handle) {
    (void)handle;
    Log("close");
    return 0;
}
int32_t QAPIExtSpecial(int32_t handle, int32_t job, int32_t parameter1, int32_t parameter2) {
    (void)handle, (void)job, (void)parameter1, (void)parameter2;
    return 0;
}
int32_t QAPIExtReadDI32(int32_t handle, int32_t channel, int32_t mode) {
    (void)handle, (void)channel, (void)mode;
    const char* when = getenv("ZODA_TEST_QLIB_HANG_WHEN");
    if (when != NULL && access(when, F_OK) == 0) {
        Log("read begun");
        Hang();
    }
    return 0;
}
int32_t QAPIExtWriteDO32(int32_t handle, int32_t channel, int32_t value, int32_t mode) {
    (void)handle, (void)channel, (void)value, (void)mode;
    return 0;
}
