/* A maker's library that crashes inside its read call, with the fault named by
 * ZODA_TEST_QLIB_CRASH (SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT): what a faulty driver looks
 * like to the tool. Opening gives handle 7. */
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include "controller/qlib.h"

int32_t QAPIExtOpenCard(int32_t card_type, int32_t card_no) {
    (void)card_type, (void)card_no;
    /* The crash a test asks for leaves no core file behind. */
    const struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    return 7;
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
    const char* fault = getenv("ZODA_TEST_QLIB_CRASH");
    if (fault == NULL) return 0;
    volatile int zero = 0, one = 1;
    volatile int* nowhere = NULL;
    if (strcmp(fault, "SIGSEGV") == 0) return *nowhere;
    if (strcmp(fault, "SIGFPE") == 0) return one / zero;
    if (strcmp(fault, "SIGILL") == 0) __builtin_trap();
    if (strcmp(fault, "SIGABRT") == 0) abort();
    if (strcmp(fault, "SIGBUS") == 0) raise(SIGBUS);
    return 0;
}
int32_t QAPIExtWriteDO32(int32_t handle, int32_t channel, int32_t value, int32_t mode) {
    (void)handle, (void)channel, (void)value, (void)mode;
    return 0;
}
