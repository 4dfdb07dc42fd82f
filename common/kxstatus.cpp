/*
 * Turns a numeric status code into its constant's name for log lines, with one fallback name for
 * any number outside the table.
 */
#include "common/kxstatus.h"

#include <array>

const char* kxStatusName(int code) {
    // The position in the table is the code itself, so a new status goes at the index equal to its
    // value; code 4 gives KX_STATUS_INPUT_PARAM_ERROR.
    static constexpr std::array<const char*, 13> names = {"KX_STATUS_OK",
                                                          "KX_STATUS_BUSY",
                                                          "KX_STATUS_ERROR",
                                                          "KX_STATUS_WARNING",
                                                          "KX_STATUS_INPUT_PARAM_ERROR",
                                                          "KX_STATUS_CLOSED",
                                                          "KX_STATUS_TIMEOUT",
                                                          "KX_STATUS_SENDFAILED",
                                                          "KX_STATUS_NOT_POSSIBLE",
                                                          "KX_STATUS_PORT_ERROR",
                                                          "KX_STATUS_DEPOSIT_TOO_BIG",
                                                          "KX_STATUS_PAYOUT_LIMIT",
                                                          "KX_STATUS_NOT_SUPPORTED"};
    // Negative codes are refused before the cast below, which would turn -1 into a huge index.
    if (code < 0 || code >= static_cast<int>(names.size())) {
        return "KX_STATUS_UNKNOWN";
    }
    return names[static_cast<std::size_t>(code)];
}
