/* One call of an interface function made by header_calls.c, for the C++ test. */
#ifndef KX_TEST_HEADER_CALLS_H
#define KX_TEST_HEADER_CALLS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KX_CALL_RECORDS 32

struct KxCallRecord {
    const char* name;
    int code;
    char message[64];
    int output;     /* *open, *level or *amountRest after the call */
    int textsEmpty; /* infoKX: commands, master and info emptied */
};

/* Opens the library, calls every function before initKX, closes it again. Returns the
 * number of records written (at most KX_CALL_RECORDS), or -1 with a reason in error. */
int kxCallEveryFunction(const char* libraryPath, struct KxCallRecord* records, char* error,
                        size_t errorSize);

#ifdef __cplusplus
}
#endif

#endif
