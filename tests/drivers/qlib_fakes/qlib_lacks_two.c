/* A maker's library without QAPIExtSpecial and QAPIExtWriteDO32: the report must name both. */
#include "controller/qlib.h"

int32_t QAPIExtOpenCard(int32_t card_type, int32_t card_no) { return card_type + card_no; }
int32_t QAPIExtCloseCard(int32_t handle) { return handle; }
int32_t QAPIExtReadDI32(int32_t handle, int32_t channel, int32_t mode) { return handle + channel + mode; }
