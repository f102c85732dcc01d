/* The five calls of the card maker's driver library, as the controller calls them: a table of
 * function pointers with a context, so the maker's library, the built-in simulated cards and
 * test doubles all sit behind the same interface. Plain C, so a driver can be written in C. */
#ifndef ZODA_CONTROLLER_QLIB_H
#define ZODA_CONTROLLER_QLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Card type passed on every open: the ZODA-TTL24. */
#define QLIB_CARD_TYPE_ZODA_TTL24 92
/* Special-function job that sets the direction of all lines; first parameter 0 or 7. */
#define QLIB_JOB_DIRECTION 154
#define QLIB_DIRECTION_INPUT 0
#define QLIB_DIRECTION_OUTPUT 7
/* What LastCallOutcome says of a driver's most recent call. */
#define QLIB_CALL_DONE 0      /* it took effect, as far as the driver knows */
#define QLIB_CALL_REFUSED 1   /* it did not take effect: an open that got no handle, a write refused */
#define QLIB_CALL_UNCERTAIN 2 /* it may or may not have taken effect: its answer did not come */

typedef struct TQLibDriver {
    void* context;
    /* Returns the card's handle, or 0 when it cannot be opened. card_no is 0..7. */
    int32_t (*QAPIExtOpenCard)(void* context, int32_t card_type, int32_t card_no);
    void (*QAPIExtCloseCard)(void* context, int32_t handle);
    void (*QAPIExtSpecial)(void* context, int32_t handle, int32_t job, int32_t parameter1, int32_t parameter2);
    /* The input word of one channel, all 32 bits. */
    uint32_t (*QAPIExtReadDI32)(void* context, int32_t handle, int32_t channel, int32_t mode);
    void (*QAPIExtWriteDO32)(void* context, int32_t handle, int32_t channel, uint32_t value, int32_t mode);
    /* Optional: NULL when the driver cannot tell (the maker's library). Otherwise nonzero when the
     * card behind a handle this driver gave is gone (unplugged, its server not answering), so that
     * hosts can tell a read of 0 from a card that is no longer there. Only the controller's per-card
     * face asks it, never the face the test window uses. */
    int32_t (*HandleLost)(void* context, int32_t handle);
    /* Optional: NULL when the driver cannot tell (the maker's library). The outcome of this driver's
     * most recent call (QLIB_CALL_DONE, _REFUSED or _UNCERTAIN) and, unless it was done, why, in a
     * short phrase written to `reason` ("127.0.0.1:1503: connection refused", "exception 02 from
     * unit 3", "card 3 is not plugged in"), cut to `size` bytes and always terminated. A query of
     * what the driver already knows: it makes no call on the card. */
    int32_t (*LastCallOutcome)(void* context, char* reason, int32_t size);
    /* Optional: NULL when the driver cannot tell. The direction the card behind `handle` has now,
     * QLIB_DIRECTION_INPUT or QLIB_DIRECTION_OUTPUT, or -1 when the driver does not know, so that a
     * host can open a card without changing its lines. A query: it makes no call on the card. */
    int32_t (*HandleDirection)(void* context, int32_t handle);
    /* Optional: NULL when the driver cannot tell. Nonzero, with the word in *word, when the driver
     * knows the output word the card behind `handle` holds (remote cards read it when they open a
     * card), so that a host opening a card without writing it knows what its lines drive. A query:
     * it makes no call on the card. */
    int32_t (*HandleWord)(void* context, int32_t handle, uint32_t* word);
} TQLibDriver;

/* The exported functions of the maker's shared library libqlib32.so. */
typedef int32_t (*QAPIExtOpenCardProc)(int32_t card_type, int32_t card_no);
typedef int32_t (*QAPIExtCloseCardProc)(int32_t handle);
typedef int32_t (*QAPIExtSpecialProc)(int32_t handle, int32_t job, int32_t parameter1, int32_t parameter2);
typedef int32_t (*QAPIExtReadDI32Proc)(int32_t handle, int32_t channel, int32_t mode);
typedef int32_t (*QAPIExtWriteDO32Proc)(int32_t handle, int32_t channel, int32_t value, int32_t mode);

#ifdef __cplusplus
}
#endif

#endif
