/* A complete maker's library whose start-up code ends the program: with exit(0), with a crash
 * (QLIB_FAKE_CRASH, a write through a null pointer), with abort() (QLIB_FAKE_ABORT), or with
 * quick_exit(0) (QLIB_FAKE_QUICK_EXIT). */
#include <stdlib.h>

#include "controller/qlib.h"

__attribute__((constructor)) static void StartUp(void) {
#if defined(QLIB_FAKE_CRASH)
    volatile int* volatile nowhere = NULL;
    *nowhere = 1;
#elif defined(QLIB_FAKE_ABORT)
    abort();
#elif defined(QLIB_FAKE_QUICK_EXIT)
    quick_exit(0);
#else
    exit(0);
#endif
}

int32_t QAPIExtOpenCard(int32_t card_type, int32_t card_no) { return card_type + card_no; }
int32_t QAPIExtCloseCard(int32_t handle) { return handle; }
int32_t QAPIExtSpecial(int32_t handle, int32_t job, int32_t parameter1, int32_t parameter2) {
    return handle + job + parameter1 + parameter2;
}
int32_t QAPIExtReadDI32(int32_t handle, int32_t channel, int32_t mode) { return handle + channel + mode; }
int32_t QAPIExtWriteDO32(int32_t handle, int32_t channel, int32_t value, int32_t mode) {
    return handle + channel + value + mode;
}
