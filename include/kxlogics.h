/*
 * kxlogics.h - C interface of libkxlogics.so.2, the cash device interface library.
 *
 * Calling order: register the callbacks (registerEvents*KX), initKX, optionally
 * changeSettingsKX, loginKX or loginStrKX, the cash operations, logoutKX, exitKX.
 * Call the interface from one thread at a time. The callbacks run on the library's
 * own delivery threads, never on the thread that called the interface.
 *
 * Every function returns a status code (KX_STATUS_*) and writes exactly one
 * NUL-terminated result text (translated through kxlang.ini when a translation
 * exists) into the caller's `message` buffer. That buffer must hold at least
 * KX_MESSAGE_BUFFER_SIZE (64) bytes including the terminator; the library never
 * writes more and cuts a longer (translated) text to at most 63 bytes, before a whole
 * character when the text is UTF-8. Every other text the library writes into a
 * caller's buffer or hands to a callback is cut the same way. A null `message`
 * makes every function return KX_STATUS_INPUT_PARAM_ERROR without writing anything.
 * Every function except initKX, changeSettingsKX and the registerEvents*KX functions
 * returns KX_STATUS_ERROR with "Not initiated" unless initKX has succeeded.
 *
 * Codes every device operation may return besides those listed with it: 1 "Kovantrix is
 * busy", 2 "Kovantrix has error(s)", 5 "Closed" (no cashier session), 6 "Timed out",
 * 7 "Send failed" (the request was not confirmed by the device), 12 "Not Supported"
 * (device not verified or not allowed in the current state).
 * After 6 or 7 from a payout, dispense, amount due, change or regret the device may still
 * have paid out: the status events (amount, status) tell what it did; do not simply repeat.
 */
#ifndef KXLOGICS_H
#define KXLOGICS_H

#if defined(__GNUC__) && defined(KX_LOGICS_LIBRARY)
#define KXLOGICS_API __attribute__((visibility("default")))
#else
#define KXLOGICS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes (returned as short) ------------------------------------------- */
enum KXSTATUSCODES {
    KX_STATUS_OK = 0,                /* "Done" */
    KX_STATUS_BUSY = 1,              /* the device is busy */
    KX_STATUS_ERROR = 2,             /* general failure, not initiated, driver not loaded */
    KX_STATUS_WARNING = 3,           /* initKX while already initiated; nothing changed */
    KX_STATUS_INPUT_PARAM_ERROR = 4, /* an argument is missing or invalid */
    KX_STATUS_CLOSED = 5,            /* no cashier session open */
    KX_STATUS_TIMEOUT = 6,           /* the device did not answer in time */
    KX_STATUS_SENDFAILED = 7,        /* the request was not confirmed by the device */
    KX_STATUS_NOT_POSSIBLE = 8,      /* the device cannot pay out the amount */
    KX_STATUS_PORT_ERROR = 9,        /* port failure (inside the driver only) */
    KX_STATUS_DEPOSIT_TOO_BIG = 10,  /* deposit larger than the amount paid in */
    KX_STATUS_PAYOUT_LIMIT = 11,     /* payout exceeds the limit per time unit */
    KX_STATUS_NOT_SUPPORTED = 12     /* device not verified or not allowed in this state */
};

/* ---- Buffer capacities the caller provides (bytes incl. the terminator) ----------- */
#define KX_MESSAGE_BUFFER_SIZE 64 /* every `message` parameter */
#define KX_INFO_COMMANDS_SIZE 32  /* infoKX `commands` */
#define KX_INFO_MASTER_SIZE 6     /* infoKX `master` */
#define KX_INFO_INFO_SIZE 10      /* infoKX `info` */

/* ---- Cash session kinds (infoType of CCashSessionBackFunc) ------------------------ */
enum SESSIONINFOTYPES {
    BO_WITHDRAWAL = 0, /* "BO/WD": amount = the 8 digits that follow */
    BO_REFILL = 1,     /* "BO/RF" */
    CR_WITHDRAWAL = 2, /* "CR/WD" */
    CR_REFILL = 3,     /* "CR/RF" */
    KX_BUSY = 4        /* "Kovan": amount = 0 */
};

/* ---- Callbacks. Text parameters are valid only until the callback returns. -------- */
/* A status message: amount or rest, status (0 ready/pay-in enabled, 1 busy, 2 error,
 * 3 ready/pay-in disabled) and mode (0 closed, 1 open). */
typedef void (*CStatusBackFunc)(int amountOrRest, short nStatus, short nMode);
/* A device error: code, translated "Error Code %d" text (128 bytes), extra info (18). */
typedef void (*CErrorBackFunc)(int errorCode, char* chErrorText, char* chExtInfo);
/* The level of one denomination: value, number of pieces, information text (64 bytes). */
typedef void (*CCashLevelBackFunc)(long denomination, short numberOf, char* chExtInfo);
/* A level warning: kind, denomination, pieces, type text (20 bytes), denomination text
 * (20), warning message (64), information text (64). */
typedef void (*CLevelWarningBackFunc)(short warningType, long denomination, short numberOf,
                                      char* chTypeStr, char* chDenominationString,
                                      char* chWarningMessage, char* chExtInfo);
/* A cash session: a SESSIONINFOTYPES value, its amount, information text (20 bytes). */
typedef void (*CCashSessionBackFunc)(short infoType, int amount, char* chExtInfo);

/* ---- Session and settings --------------------------------------------------------- */

/* Loads the driver and opens the port given as "Type:RS232;Name:<port>[;...]";
 * initSettings (may be null or empty) is a settings string applied as a permanent change
 * (as changeSettingsKX with durationType 0). 0 "Done"; 3 when already
 * initiated; 4 portSettings empty or invalid; 2 type USB/CAN, no callbacks, driver failure. */
KXLOGICS_API short initKX(char* portSettings, char* initSettings, char* message);

/* Applies a settings string, durationType 0 permanent or 1 until the next payout; works
 * before initKX too. 0 "Done"; 4 "unknown durationType" or "initSettings is empty". */
KXLOGICS_API short changeSettingsKX(char* initSettings, short durationType, char* message);

/* Registers status, error and cash-level callbacks (all required); works in any state.
 * 0 "Done"; 4 "empty callbacks" (nothing stored). */
KXLOGICS_API short registerEventsKX(CStatusBackFunc kxStatusCall, CErrorBackFunc kxErrorCall,
                                    CCashLevelBackFunc kxCashLevelCall, char* message);

/* As registerEventsKX plus the cash-session callback. 0 "Done"; 4 "empty callbacks". */
KXLOGICS_API short registerEvents2KX(CStatusBackFunc kxStatusCall, CErrorBackFunc kxErrorCall,
                                     CCashLevelBackFunc kxCashLevelCall,
                                     CCashSessionBackFunc kxCashSessionCall, char* message);

/* Status, error, level-warning and cash-session callbacks. 0 "Done"; 4 "empty callbacks". */
KXLOGICS_API short registerEvents3KX(CStatusBackFunc kxStatusCall, CErrorBackFunc kxErrorCall,
                                     CLevelWarningBackFunc kxLevelWarningCall,
                                     CCashSessionBackFunc kxCashSessionCall, char* message);

/* All five callbacks. 0 "Done"; 4 "empty callbacks". */
KXLOGICS_API short registerEvents23KX(CStatusBackFunc kxStatusCall, CErrorBackFunc kxErrorCall,
                                      CCashLevelBackFunc kxCashLevelCall,
                                      CLevelWarningBackFunc kxLevelWarningCall,
                                      CCashSessionBackFunc kxCashSessionCall, char* message);

/* Stops the driver, closes the port and forgets the callbacks. 0 "Done"; 2 "Not initiated"
 * or a driver failure (the library then stays initiated). */
KXLOGICS_API short exitKX(char* message);

/* Opens a cashier session (ids reduced to two digits) and verifies the device.
 * 0 "Done". */
KXLOGICS_API short loginKX(short cashRegId, short cashierId, char* message);

/* loginKX with the ids given as decimal texts. Same codes. */
KXLOGICS_API short loginStrKX(char* cashRegId, char* cashierId, char* message);

/* Closes the cashier session. 0 "Done". */
KXLOGICS_API short logoutKX(char* message);

/* *open = 1 while a cashier session is open, else 0. 0 "Done"; 4 "open parameter is null";
 * 2 "Not initiated" (then *open = 0). */
KXLOGICS_API short isOpenKX(int* open, char* message);

/* Device level and texts: commands (KX_INFO_COMMANDS_SIZE), master (KX_INFO_MASTER_SIZE),
 * info (KX_INFO_INFO_SIZE). 0 "Done"; 4 a null output; 5 "Closed" while logged out. */
KXLOGICS_API short infoKX(int* level, char* commands, char* master, char* info, char* message);

/* ---- Cash operations --------------------------------------------------------------- */

/* Lets the device take cash in. 0 "Done". */
KXLOGICS_API short enablePayinKX(char* message);

/* Stops the device taking cash in. 0 "Done". */
KXLOGICS_API short disablePayinKX(char* message);

/* Keeps what was paid in (transactId may be null or empty). 0 "Done". */
KXLOGICS_API short depositKX(char* transactId, char* message);

/* Pays out an amount with pay-in disabled; *amountRest receives the rest. 0 "Done";
 * 4 amountRest null or amount out of range; 8 "Not possible (rest)"; 11 payout limit. */
KXLOGICS_API short dispenseKX(int amountDispense, char* transactId, int* amountRest, char* message);

/* Asks whether the device can pay an amount. 0 "Done"; 8 "Not possible (rest)". */
KXLOGICS_API short askPayoutKX(int amountAskPay, char* message);

/* askPayoutKX reporting the rest in *amountRest. 0; 4 amountRest null; 8. */
KXLOGICS_API short askPayout2KX(int amountAskPay, int* amountRest, char* message);

/* Pays out change and keeps amountDeposit of what was paid in. 0 "Done"; 4 amount out of
 * range; 8 "Not possible (rest)"; 10 deposit larger than paid in; 11 payout limit. */
KXLOGICS_API short payoutKX(int amountDispense, int amountDeposit, char* transactId, char* message);

/* payoutKX reporting the rest in *amountRest. Same codes; 4 also for a null amountRest. */
KXLOGICS_API short payout2KX(int amountDispense, int amountDeposit, char* transactId,
                             int* amountRest, char* message);

/* Pays out the change from an amount due. 0 "Done"; 4 amountRest null or
 * "Paid in amount smaller than amount due", "Amount due too small/big" (below 0, above
 * 99999999); 8; 10; 11. */
KXLOGICS_API short amountDueKX(int amountDue, char* transactId, int* amountRest, char* message);

/* Pays back everything paid in as change. 0 "Done". */
KXLOGICS_API short changeKX(char* message);

/* Takes back the last note (regretType 0) or all cash inserted (1). 0 "Done";
 * 4 "Invalid regretType". */
KXLOGICS_API short regretKX(short regretType, char* message);

/* Resets the device's transaction. 0 "Done". */
KXLOGICS_API short resetKX(char* message);

#ifdef __cplusplus
}
#endif

#endif /* KXLOGICS_H */
