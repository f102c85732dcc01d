/* A maker's library whose read blocks until the test lets it go, to show what other threads
 * may do while a controller waits in the library: card 1 answers with handle 7. After
 * qlib_blocking_hang_opens(), every open call blocks for ever, as a library stuck on a dead
 * USB device does. */
#include <pthread.h>
#include <time.h>

#include "controller/qlib.h"

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int reading, released, closes, hang_opens, never;

/* Waits until *flag is set or 10 s have passed; returns the flag. Called with the lock held. */
static int wait_for(const int* flag) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    while (!*flag) {
        if (pthread_cond_timedwait(&changed, &lock, &deadline) != 0) break;
    }
    return *flag;
}

static void set(int* flag) {
    pthread_mutex_lock(&lock);
    *flag = 1;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

int32_t QAPIExtOpenCard(int32_t card_type, int32_t card_no) {
    pthread_mutex_lock(&lock);
    while (hang_opens && !never) pthread_cond_wait(&changed, &lock);
    pthread_mutex_unlock(&lock);
    return card_type == QLIB_CARD_TYPE_ZODA_TTL24 && card_no == 0 ? 7 : 0;
}
int32_t QAPIExtCloseCard(int32_t handle) {
    pthread_mutex_lock(&lock);
    closes += handle == 7;
    pthread_mutex_unlock(&lock);
    return 0;
}
int32_t QAPIExtSpecial(int32_t handle, int32_t job, int32_t parameter1, int32_t parameter2) {
    return handle + job + parameter1 + parameter2;
}
/* 1 when the test let it go, 0 when it gave up waiting. */
int32_t QAPIExtReadDI32(int32_t handle, int32_t channel, int32_t mode) {
    (void)handle, (void)channel, (void)mode;
    set(&reading);
    pthread_mutex_lock(&lock);
    const int result = wait_for(&released);
    pthread_mutex_unlock(&lock);
    return result;
}
int32_t QAPIExtWriteDO32(int32_t handle, int32_t channel, int32_t value, int32_t mode) {
    return handle + channel + value + mode;
}

/* For the test, through ctypes. */
int qlib_blocking_wait_reading(void) {
    pthread_mutex_lock(&lock);
    const int result = wait_for(&reading);
    pthread_mutex_unlock(&lock);
    return result;
}
void qlib_blocking_release(void) { set(&released); }
void qlib_blocking_hang_opens(void) { set(&hang_opens); }
int qlib_blocking_closes(void) {
    pthread_mutex_lock(&lock);
    const int result = closes;
    pthread_mutex_unlock(&lock);
    return result;
}
