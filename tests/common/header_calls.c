/* Calls every interface function of libkxlogics.so.2 through the declarations of the
 * public header, compiled as ISO C. The library is opened at run time (after the test
 * has pointed the log and configuration directories at a temporary directory), each
 * symbol is found by its plain name and called through the header's own type. */
#include "header_calls.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "kxlogics.h"

/* Runs a fixed series of calls against one opened library and stores a record for each: its label,
   return code, message and, where the function has one, its output value. The four stubs only
   supply non-null callbacks of the right types. KX_BIND gives each function a typed pointer, next
   hands out the records in order, and kxCallEveryFunction makes the calls and returns the record
   count. The calls act on the same loaded library, so their order is part of the expected results.
   The test in test_header_calls.cpp compares the records by label. */
static void kxStatusStub(int amountOrRest, short nStatus, short nMode) {
    (void)amountOrRest;
    (void)nStatus;
    (void)nMode;
}
static void kxErrorStub(int errorCode, char* chErrorText, char* chExtInfo) {
    (void)errorCode;
    (void)chErrorText;
    (void)chExtInfo;
}
static void kxLevelWarningStub(short warningType, long denomination, short numberOf,
                               char* chTypeStr, char* chDenominationString, char* chWarningMessage,
                               char* chExtInfo) {
    (void)warningType;
    (void)denomination;
    (void)numberOf;
    (void)chTypeStr;
    (void)chDenominationString;
    (void)chWarningMessage;
    (void)chExtInfo;
}
static void kxCashSessionStub(short infoType, int amount, char* chExtInfo) {
    (void)infoType;
    (void)amount;
    (void)chExtInfo;
}

/* Looks fn up in the library and declares p_fn with the header's type of fn. */
#define KX_BIND(fn)                                                 \
    __typeof__(&fn) p_##fn = NULL;                                  \
    do {                                                            \
        void* sym = dlsym(library, #fn);                            \
        if (sym == NULL) {                                          \
            snprintf(error, errorSize, "symbol %s not found", #fn); \
            dlclose(library);                                       \
            return -1;                                              \
        }                                                           \
        memcpy(&p_##fn, &sym, sizeof p_##fn);                       \
    } while (0)

/* Hands out the next record and advances the count. The caller's array must have room for one
   more: the calls below take 25 of the KX_CALL_RECORDS (32) entries. */
static struct KxCallRecord* next(struct KxCallRecord* records, int* count, const char* name) {
    struct KxCallRecord* record = &records[(*count)++];
    /* Clearing comes first, so output and textsEmpty read as 0 for calls that do not set them. */
    memset(record, 0, sizeof *record);
    record->name = name;
    /* A marker that stays visible when the called function writes no message. */
    strcpy(record->message, "untouched");
    return record;
}

int kxCallEveryFunction(const char* libraryPath, struct KxCallRecord* records, char* error,
                        size_t errorSize) {
    /* RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails in
       dlopen and not in the middle of the calls. RTLD_LOCAL keeps its symbols out of the global
       scope, which leaves dlsym as the way to reach them. */
    void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    int count = 0;
    struct KxCallRecord* r;
    /* The three buffers start as "x", so an empty string after infoKX shows that the library
       cleared them. */
    char commands[KX_INFO_COMMANDS_SIZE] = "x";
    char master[KX_INFO_MASTER_SIZE] = "x";
    char info[KX_INFO_INFO_SIZE] = "x";
    if (library == NULL) {
        snprintf(error, errorSize, "dlopen: %s", dlerror());
        return -1;
    }
    {
        /* Every symbol is bound before the first call, so a missing one returns -1 with no record
           written and the library already closed by the macro. The macro copies the pointer with
           memcpy because ISO C defines no conversion from an object pointer to a function pointer. */
        KX_BIND(initKX);
        KX_BIND(changeSettingsKX);
        KX_BIND(registerEventsKX);
        KX_BIND(registerEvents2KX);
        KX_BIND(registerEvents3KX);
        KX_BIND(registerEvents23KX);
        KX_BIND(exitKX);
        KX_BIND(loginKX);
        KX_BIND(loginStrKX);
        KX_BIND(logoutKX);
        KX_BIND(isOpenKX);
        KX_BIND(infoKX);
        KX_BIND(enablePayinKX);
        KX_BIND(disablePayinKX);
        KX_BIND(depositKX);
        KX_BIND(dispenseKX);
        KX_BIND(askPayoutKX);
        KX_BIND(askPayout2KX);
        KX_BIND(payoutKX);
        KX_BIND(payout2KX);
        KX_BIND(amountDueKX);
        KX_BIND(changeKX);
        KX_BIND(regretKX);
        KX_BIND(resetKX);

        /* Before initKX. */
        r = next(records, &count, "initKX");
        /* The test expects this start to fail with code 2, which is why the later calls still
           answer "Not initiated". */
        r->code = p_initKX("Type:USB;Name:/dev/null", "", r->message);
        r = next(records, &count, "changeSettingsKX");
        r->code = p_changeSettingsKX("LogDebug:1", 2, r->message);
        r = next(records, &count, "registerEventsKX");
        /* The NULL stands in the place of the cash level callback and makes the test expect "empty
           callbacks", here and in the next two registrations. */
        r->code = p_registerEventsKX(kxStatusStub, kxErrorStub, NULL, r->message);
        r = next(records, &count, "registerEvents2KX");
        r->code =
            p_registerEvents2KX(kxStatusStub, kxErrorStub, NULL, kxCashSessionStub, r->message);
        r = next(records, &count, "registerEvents23KX");
        r->code = p_registerEvents23KX(kxStatusStub, kxErrorStub, NULL, kxLevelWarningStub,
                                       kxCashSessionStub, r->message);
        r = next(records, &count, "registerEvents3KX");
        /* This variant takes no cash level callback, so no argument is NULL and the registration
           is expected to succeed, even without a started device. */
        r->code = p_registerEvents3KX(kxStatusStub, kxErrorStub, kxLevelWarningStub,
                                      kxCashSessionStub, r->message);
        r = next(records, &count, "exitKX");
        r->code = p_exitKX(r->message);
        r = next(records, &count, "loginKX");
        r->code = p_loginKX(1, 2, r->message);
        r = next(records, &count, "loginStrKX");
        r->code = p_loginStrKX("1", "2", r->message);
        r = next(records, &count, "logoutKX");
        r->code = p_logoutKX(r->message);
        r = next(records, &count, "isOpenKX");
        /* A non-zero start value, so that a 0 afterwards proves the function wrote it. */
        r->output = 5;
        r->code = p_isOpenKX(&r->output, r->message);
        r = next(records, &count, "infoKX");
        r->output = 7;
        r->code = p_infoKX(&r->output, commands, master, info, r->message);
        /* 1 only if all three buffers now begin with the terminating NUL. */
        r->textsEmpty = commands[0] == '\0' && master[0] == '\0' && info[0] == '\0';
        r = next(records, &count, "enablePayinKX");
        r->code = p_enablePayinKX(r->message);
        r = next(records, &count, "disablePayinKX");
        r->code = p_disablePayinKX(r->message);
        r = next(records, &count, "depositKX");
        r->code = p_depositKX(NULL, r->message);
        r = next(records, &count, "dispenseKX");
        /* The NULL is the int pointer for the rest. Code 4 is expected here and not 2, so this
           argument is checked ahead of the missing start. */
        r->code = p_dispenseKX(100, "t1", NULL, r->message);
        r = next(records, &count, "askPayoutKX");
        r->code = p_askPayoutKX(100, r->message);
        r = next(records, &count, "askPayout2KX");
        /* 33 must survive the call: a refused request leaves the caller's value alone. */
        r->output = 33;
        r->code = p_askPayout2KX(100, &r->output, r->message);
        r = next(records, &count, "payoutKX");
        r->code = p_payoutKX(100, 0, NULL, r->message);
        r = next(records, &count, "payout2KX");
        r->code = p_payout2KX(100, 0, "t2", NULL, r->message);
        r = next(records, &count, "amountDueKX");
        r->output = 44;
        r->code = p_amountDueKX(100, "t3", &r->output, r->message);
        r = next(records, &count, "changeKX");
        r->code = p_changeKX(r->message);
        r = next(records, &count, "regretKX");
        r->code = p_regretKX(0, r->message);
        r = next(records, &count, "resetKX");
        r->code = p_resetKX(r->message);
        r = next(records, &count, "resetKX(NULL)");
        /* Without a buffer there is nowhere to write, so the record keeps its marker text and only
           the code tells the result. The label differs from the previous one because the test
           looks records up by name. */
        r->code = p_resetKX(NULL);
    }
    /* The records stay valid after this, since their names are literals of this file and their
       messages are copies. */
    dlclose(library);
    return count;
}
