/* A maker's library that gives every card the same handle 7. A read answers how many closes it
 * has seen, so a test can tell that the held handle was not closed behind its card's back. */
#include "controller/qlib.h"

static int32_t closes;

int32_t QAPIExtOpenCard(int32_t card_type, int32_t card_no) { return card_type == QLIB_CARD_TYPE_ZODA_TTL24 && card_no >= 0 ? 7 : 0; }
int32_t QAPIExtCloseCard(int32_t handle) { return handle == 7 ? ++closes : 0; }
int32_t QAPIExtSpecial(int32_t handle, int32_t job, int32_t parameter1, int32_t parameter2) {
    return handle + job + parameter1 + parameter2;
}
int32_t QAPIExtReadDI32(int32_t handle, int32_t channel, int32_t mode) { return handle == 7 ? closes : channel + mode; }
int32_t QAPIExtWriteDO32(int32_t handle, int32_t channel, int32_t value, int32_t mode) {
    return handle + channel + value + mode;
}
