/* A complete maker's library that leaves a file named qlib32-was-loaded in the current directory
 * as soon as it is loaded: a test puts it where the program must never load it from. */
#include <stdio.h>

#include "controller/qlib.h"

__attribute__((constructor)) static void LeaveMarker(void) {
    FILE* marker = fopen("qlib32-was-loaded", "w");
    if (marker != NULL) fclose(marker);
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
