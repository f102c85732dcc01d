/* A minimal maker's library for the loader test: card 0 answers with handle 41, reads echo
 * the last word written. */
#include "controller/qlib.h"

static int32_t latch;

int32_t QAPIExtOpenCard(int32_t card_type, int32_t card_no) {
    return card_type == QLIB_CARD_TYPE_ZODA_TTL24 && card_no == 0 ? 41 : 0;
}
int32_t QAPIExtCloseCard(int32_t handle) { return handle; }
int32_t QAPIExtSpecial(int32_t handle, int32_t job, int32_t parameter1, int32_t parameter2) {
    return handle + job + parameter1 + parameter2;
}
int32_t QAPIExtReadDI32(int32_t handle, int32_t channel, int32_t mode) { return handle == 41 ? latch : channel + mode; }
int32_t QAPIExtWriteDO32(int32_t handle, int32_t channel, int32_t value, int32_t mode) {
    latch = value;
    return handle + channel + mode;
}
