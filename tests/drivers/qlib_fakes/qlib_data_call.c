/* A maker's library that exports QAPIExtSpecial as a variable, not a function: the loader must
 * refuse it as lacking that call instead of calling into data at the first open. */
#include "controller/qlib.h"

int32_t QAPIExtOpenCard(int32_t card_type, int32_t card_no) { return card_type + card_no; }
int32_t QAPIExtCloseCard(int32_t handle) { return handle; }
int32_t QAPIExtSpecial[4] = {1, 2, 3, 4};
int32_t QAPIExtReadDI32(int32_t handle, int32_t channel, int32_t mode) { return handle + channel + mode; }
int32_t QAPIExtWriteDO32(int32_t handle, int32_t channel, int32_t value, int32_t mode) {
    return handle + channel + value + mode;
}
