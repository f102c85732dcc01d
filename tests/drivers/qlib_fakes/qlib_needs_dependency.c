/* A complete maker's library that needs a library the loader cannot find. */
#include "controller/qlib.h"

int qlib_fake_dependency(void);

/* The call leaves a symbol here that the dependency has to supply; without it, a linker run with
   --as-needed would not record that library, and this one could load on its own. */
int32_t QAPIExtOpenCard(int32_t card_type, int32_t card_no) { return card_type + card_no + qlib_fake_dependency(); }
int32_t QAPIExtCloseCard(int32_t handle) { return handle; }
int32_t QAPIExtSpecial(int32_t handle, int32_t job, int32_t parameter1, int32_t parameter2) {
    return handle + job + parameter1 + parameter2;
}
int32_t QAPIExtReadDI32(int32_t handle, int32_t channel, int32_t mode) { return handle + channel + mode; }
int32_t QAPIExtWriteDO32(int32_t handle, int32_t channel, int32_t value, int32_t mode) {
    return handle + channel + value + mode;
}
