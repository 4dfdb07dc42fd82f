/*
 * sale_example.c - two sales at the cash device through libkxlogics.so.2.
 *
 *   kx_sale_example PORTSETTINGS [CONTROLFILE]
 *
 * PORTSETTINGS is the text initKX takes, e.g. "Type:RS232;Name:127.0.0.1:2101" for the
 * simulated device kxsim or "Type:RS232;Name:/dev/ttyUSB0" for a device on a serial line.
 *
 * What the customer does at the device (paying in) and what a technician does to it
 * (lowering a cash level) is printed as a line "CONTROL: <kxsim control line>". With
 * CONTROLFILE (for example a FIFO that feeds kxsim's standard input) the program
 * writes those lines there itself; otherwise type them into kxsim, or act at a real
 * device, within the time the program waits.
 *
 * Sale 1: log in, enable pay-in, the customer pays 7.00, disable pay-in, keep it all.
 * Sale 2: log in anew, 12.50 due, the customer pays 20.00, amountDueKX pays 7.50
 * change out.
 * Then a cash level drops low and its warning arrives; log out, exit.
 *
 * The exit status is 0 when every step succeeded.
 */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kxlogics.h"

static atomic_int g_paidIn = 0;        /* amount paid in, as the last status event said */
static atomic_int g_levelWarnings = 0; /* level-warning events received */
static atomic_int g_cashLevels = 0;    /* cash-level events received */
static FILE* g_control = NULL;         /* where control lines go, or NULL */

/* ---- The callbacks. They run on the library's delivery threads. ---------------------- */

static void onStatus(int amountOrRest, short nStatus, short nMode) {
    printf("  status event: amount=%d status=%d mode=%d\n", amountOrRest, nStatus, nMode);
    fflush(stdout);
    if (nStatus == 0 || nStatus == 3) {
        atomic_store(&g_paidIn, amountOrRest);
    }
}

static void onError(int errorCode, char* chErrorText, char* chExtInfo) {
    printf("  error event: code=%d text=\"%s\" info=\"%s\"\n", errorCode, chErrorText, chExtInfo);
    fflush(stdout);
}

static void onCashLevel(long denomination, short numberOf, char* chExtInfo) {
    printf("  cash-level event: denomination=%ld count=%d info=\"%s\"\n", denomination, numberOf,
           chExtInfo);
    fflush(stdout);
    atomic_fetch_add(&g_cashLevels, 1);
}

static void onLevelWarning(short warningType, long denomination, short numberOf, char* chTypeStr,
                           char* chDenominationString, char* chWarningMessage, char* chExtInfo) {
    printf(
        "  level-warning event: type=%d (%s) denomination=%ld (%s) count=%d "
        "warning=\"%s\" info=\"%s\"\n",
        warningType, chTypeStr, denomination, chDenominationString, numberOf, chWarningMessage,
        chExtInfo);
    fflush(stdout);
    atomic_fetch_add(&g_levelWarnings, 1);
}

static void onCashSession(short infoType, int amount, char* chExtInfo) {
    printf("  cash-session event: type=%d amount=%d info=\"%s\"\n", infoType, amount, chExtInfo);
    fflush(stdout);
}

/* ---- Helpers ------------------------------------------------------------------------ */

/* Prints one call's result; true when it is KX_STATUS_OK. */
static int reported(const char* call, short result, const char* message) {
    printf("%-28s -> %d (%s)\n", call, result, message);
    fflush(stdout);
    return result == KX_STATUS_OK;
}

/* Asks for something to happen at the device. */
static void control(const char* line) {
    printf("CONTROL: %s\n", line);
    fflush(stdout);
    if (g_control != NULL) {
        fprintf(g_control, "%s\n", line);
        fflush(g_control);
    }
}

static void sleepMs(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* Waits up to timeoutMs for *value to reach at least target. */
static int waitForAtLeast(atomic_int* value, int target, long timeoutMs) {
    for (long waited = 0; waited <= timeoutMs; waited += 10) {
        if (atomic_load(value) >= target) {
            return 1;
        }
        sleepMs(10);
    }
    return 0;
}

/* ---- The sales ---------------------------------------------------------------------- */

static int firstSale(void) {
    char message[KX_MESSAGE_BUFFER_SIZE];
    char transactId[] = "sale-1";

    printf("\nSale 1: the customer pays 7.00, all of it is kept.\n");
    if (!reported("enablePayinKX", enablePayinKX(message), message)) {
        return 0;
    }
    control("insert 500 200");
    if (!waitForAtLeast(&g_paidIn, 700, 20000)) {
        printf("the customer did not pay 7.00 in time (paid in: %d)\n", atomic_load(&g_paidIn));
        return 0;
    }
    printf("paid in: %d\n", atomic_load(&g_paidIn));
    if (!reported("disablePayinKX", disablePayinKX(message), message)) {
        return 0;
    }
    return reported("depositKX(\"sale-1\")", depositKX(transactId, message), message);
}

static int secondSale(void) {
    char message[KX_MESSAGE_BUFFER_SIZE];
    char transactId[] = "sale-2";
    int rest = -1;
    const int amountDue = 1250;

    printf("\nSale 2: 12.50 due, the customer pays 20.00 and gets 7.50 back.\n");
    /* A deposit closes the transaction: the next one starts with a new login. */
    if (!reported("logoutKX", logoutKX(message), message) ||
        !reported("loginKX(1, 1)", loginKX(1, 1, message), message)) {
        return 0;
    }
    atomic_store(&g_paidIn, 0);
    if (!reported("enablePayinKX", enablePayinKX(message), message)) {
        return 0;
    }
    control("insert 2000");
    if (!waitForAtLeast(&g_paidIn, 2000, 20000)) {
        printf("the customer did not pay 20.00 in time (paid in: %d)\n", atomic_load(&g_paidIn));
        return 0;
    }
    printf("paid in: %d, due: %d\n", atomic_load(&g_paidIn), amountDue);
    if (!reported("amountDueKX(1250, \"sale-2\")",
                  amountDueKX(amountDue, transactId, &rest, message), message)) {
        printf("rest: %d\n", rest);
        return 0;
    }
    printf("change paid out: %d, rest not paid: %d\n", 2000 - amountDue, rest);
    return reported("disablePayinKX", disablePayinKX(message), message);
}

static int cashLevelWarning(void) {
    printf("\nA technician takes 5.00 notes out until one is left: the level warning.\n");
    control("level 500 1");
    if (!waitForAtLeast(&g_levelWarnings, 1, 10000)) {
        printf("no level warning arrived (cash-level events: %d)\n", atomic_load(&g_cashLevels));
        return 0;
    }
    printf("level warnings: %d, cash-level events: %d\n", atomic_load(&g_levelWarnings),
           atomic_load(&g_cashLevels));
    return 1;
}

int main(int argc, char** argv) {
    char message[KX_MESSAGE_BUFFER_SIZE];
    int level = 0;
    char commands[KX_INFO_COMMANDS_SIZE];
    char master[KX_INFO_MASTER_SIZE];
    char info[KX_INFO_INFO_SIZE];
    int ok = 1;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s PORTSETTINGS [CONTROLFILE]\n", argv[0]);
        return 2;
    }
    if (argc == 3) {
        g_control = fopen(argv[2], "w");
        if (g_control == NULL) {
            perror(argv[2]);
            return 2;
        }
    }

    if (!reported("registerEvents23KX",
                  registerEvents23KX(onStatus, onError, onCashLevel, onLevelWarning, onCashSession,
                                     message),
                  message) ||
        !reported("initKX", initKX(argv[1], NULL, message), message)) {
        return 1;
    }
    if (reported("loginKX(1, 1)", loginKX(1, 1, message), message)) {
        if (reported("infoKX", infoKX(&level, commands, master, info, message), message)) {
            printf("device level %d (1: verified), commands \"%s\", master version \"%s\"\n", level,
                   commands, master);
        }
        ok = firstSale() && secondSale() && cashLevelWarning();
        ok = reported("logoutKX", logoutKX(message), message) && ok;
    } else {
        ok = 0;
    }
    ok = reported("exitKX", exitKX(message), message) && ok;

    if (g_control != NULL) {
        fclose(g_control);
    }
    printf("\n%s\n", ok ? "Both sales went through." : "The sales did not go through.");
    return ok ? 0 : 1;
}
