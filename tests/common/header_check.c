/* The public header compiled as ISO C: every declaration must have the exact type a
 * cash register written in C relies on. _Generic does not evaluate its operand, so no
 * library is needed to link this file. */
#include "kxlogics.h"

/* Turns the header's promises into one number. The macro yields 1 when an expression has exactly
   the given type and 0 through its default branch otherwise, so a mismatch still compiles and
   shows only when the check runs. kxHeaderCheckC combines these results with comparisons of the
   constants, and the test in test_header.cpp expects 1 from it. */
#define KX_HAS_TYPE(expr, type) _Generic((expr), type : 1, default : 0)

/* Starts from 1 and only ever clears it: once a check gives 0, the later ones cannot set ok again.
   The result does not tell which check failed. */
int kxHeaderCheckC(void) {
    int ok = 1;
    /* The match is exact for parameters too. Declaring one of these as const char*, for example,
       would make a different function type and give 0. */
    ok &= KX_HAS_TYPE(&initKX, short (*)(char*, char*, char*));
    ok &= KX_HAS_TYPE(&changeSettingsKX, short (*)(char*, short, char*));
    ok &= KX_HAS_TYPE(&registerEventsKX,
                      short (*)(CStatusBackFunc, CErrorBackFunc, CCashLevelBackFunc, char*));
    ok &=
        KX_HAS_TYPE(&registerEvents2KX, short (*)(CStatusBackFunc, CErrorBackFunc,
                                                  CCashLevelBackFunc, CCashSessionBackFunc, char*));
    ok &= KX_HAS_TYPE(&registerEvents3KX,
                      short (*)(CStatusBackFunc, CErrorBackFunc, CLevelWarningBackFunc,
                                CCashSessionBackFunc, char*));
    ok &= KX_HAS_TYPE(&registerEvents23KX,
                      short (*)(CStatusBackFunc, CErrorBackFunc, CCashLevelBackFunc,
                                CLevelWarningBackFunc, CCashSessionBackFunc, char*));
    ok &= KX_HAS_TYPE(&exitKX, short (*)(char*));
    ok &= KX_HAS_TYPE(&loginKX, short (*)(short, short, char*));
    ok &= KX_HAS_TYPE(&loginStrKX, short (*)(char*, char*, char*));
    ok &= KX_HAS_TYPE(&logoutKX, short (*)(char*));
    ok &= KX_HAS_TYPE(&isOpenKX, short (*)(int*, char*));
    ok &= KX_HAS_TYPE(&infoKX, short (*)(int*, char*, char*, char*, char*));
    ok &= KX_HAS_TYPE(&enablePayinKX, short (*)(char*));
    ok &= KX_HAS_TYPE(&disablePayinKX, short (*)(char*));
    ok &= KX_HAS_TYPE(&depositKX, short (*)(char*, char*));
    ok &= KX_HAS_TYPE(&dispenseKX, short (*)(int, char*, int*, char*));
    ok &= KX_HAS_TYPE(&askPayoutKX, short (*)(int, char*));
    ok &= KX_HAS_TYPE(&askPayout2KX, short (*)(int, int*, char*));
    ok &= KX_HAS_TYPE(&payoutKX, short (*)(int, int, char*, char*));
    ok &= KX_HAS_TYPE(&payout2KX, short (*)(int, int, char*, int*, char*));
    ok &= KX_HAS_TYPE(&amountDueKX, short (*)(int, char*, int*, char*));
    ok &= KX_HAS_TYPE(&changeKX, short (*)(char*));
    ok &= KX_HAS_TYPE(&regretKX, short (*)(short, char*));
    ok &= KX_HAS_TYPE(&resetKX, short (*)(char*));

    /* Callback types. */
    ok &= KX_HAS_TYPE((CStatusBackFunc)0, void (*)(int, short, short));
    /* The cast null pointer only supplies an expression of the callback type; nothing is called
       through it. */
    ok &= KX_HAS_TYPE((CErrorBackFunc)0, void (*)(int, char*, char*));
    ok &= KX_HAS_TYPE((CCashLevelBackFunc)0, void (*)(long, short, char*));
    ok &= KX_HAS_TYPE((CLevelWarningBackFunc)0,
                      void (*)(short, long, short, char*, char*, char*, char*));
    ok &= KX_HAS_TYPE((CCashSessionBackFunc)0, void (*)(short, int, char*));

    /* Status codes, session kinds and capacities. */
    ok &= KX_STATUS_OK == 0 && KX_STATUS_BUSY == 1 && KX_STATUS_ERROR == 2;
    ok &= KX_STATUS_WARNING == 3 && KX_STATUS_INPUT_PARAM_ERROR == 4 && KX_STATUS_CLOSED == 5;
    ok &= KX_STATUS_TIMEOUT == 6 && KX_STATUS_SENDFAILED == 7 && KX_STATUS_NOT_POSSIBLE == 8;
    ok &= KX_STATUS_PORT_ERROR == 9 && KX_STATUS_DEPOSIT_TOO_BIG == 10;
    ok &= KX_STATUS_PAYOUT_LIMIT == 11 && KX_STATUS_NOT_SUPPORTED == 12;
    /* Comparisons bind tighter than && and && tighter than &=, so each such line contributes a
       single 0 or 1. */
    ok &= BO_WITHDRAWAL == 0 && BO_REFILL == 1 && CR_WITHDRAWAL == 2 && CR_REFILL == 3;
    /* The same number as KX_STATUS_INPUT_PARAM_ERROR, while KX_STATUS_BUSY is 1, so the two busy
       constants are not interchangeable. */
    ok &= KX_BUSY == 4;
    /* struct KxCallRecord in header_calls.h has a message array of 64 written as a plain number,
       so it must follow if this size changes. */
    ok &= KX_MESSAGE_BUFFER_SIZE == 64 && KX_INFO_COMMANDS_SIZE == 32;
    ok &= KX_INFO_MASTER_SIZE == 6 && KX_INFO_INFO_SIZE == 10;
    return ok;
}
