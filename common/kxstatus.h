// Status codes shared by both libraries and their default result texts.
//
// The codes themselves are the KX_STATUS_* constants of the public header; this
// file adds their names (as log lines print them) and the default English texts
// that come with them. Every text goes through KXLangSupport::getText before it
// reaches a caller.
#pragma once

#include "kxlogics.h"

// "KX_STATUS_OK" .. "KX_STATUS_NOT_SUPPORTED" for 0..12, "KX_STATUS_UNKNOWN" otherwise.
const char* kxStatusName(int code);

// KX_STATUS_OK
inline constexpr const char* KX_TEXT_DONE = "Done";
// KX_STATUS_BUSY
inline constexpr const char* KX_TEXT_BUSY = "Busy";
// Second text for KX_STATUS_BUSY: several texts may share one code, so the code alone does not
// tell which text came with it.
inline constexpr const char* KX_TEXT_KX_BUSY = "Kovantrix is busy";
// KX_STATUS_ERROR
inline constexpr const char* KX_TEXT_ERROR = "Error";
// The English text is also the key that kxLookUpText looks up in the [Lang] section, so rewording
// a constant here leaves its existing translation unmatched, and the English text comes back
// instead.
inline constexpr const char* KX_TEXT_KX_HAS_ERRORS = "Kovantrix has error(s)";
inline constexpr const char* KX_TEXT_NOT_INITIATED = "Not initiated";
inline constexpr const char* KX_TEXT_ALREADY_DEINITIATED = "Already de-initiated";
inline constexpr const char* KX_TEXT_NO_CALLBACK = "No callback defined";
// Listed under KX_STATUS_ERROR (2), whereas the portSettings texts go with
// KX_STATUS_INPUT_PARAM_ERROR (4); a test for code 4 alone does not cover it.
inline constexpr const char* KX_TEXT_INVALID_PORTNAME = "Invalid portname";
inline constexpr const char* KX_TEXT_PORT_TYPE_NOT_IMPLEMENTED = "Port type not implemented";
inline constexpr const char* KX_TEXT_NO_DLL_HANDLE = "Failed to get dll handle";
// This and the next two texts each carry a different kx_ name, so the message shows which of the
// three was null while the code stays KX_STATUS_ERROR.
inline constexpr const char* KX_TEXT_KX_INITIATE_NULL = "kx_initiate is null";
inline constexpr const char* KX_TEXT_KX_002_NULL = "kx_002 is null";
inline constexpr const char* KX_TEXT_KX_DINI_NULL = "kx_dini is null";
inline constexpr const char* KX_TEXT_LIBRARY_HANDLE_NULL = "Handle to library is null";
inline constexpr const char* KX_TEXT_CLOSE_LIBRARY_FAILED = "Failed to close library";
// KX_STATUS_WARNING (and KX_STATUS_ERROR)
inline constexpr const char* KX_TEXT_ALREADY_INITIATED = "Already initiated";
// KX_STATUS_INPUT_PARAM_ERROR
inline constexpr const char* KX_TEXT_PORTSETTINGS_EMPTY = "portSettings is empty";
// Kept apart from the empty case above: both go with code 4, and only the text tells missing
// settings from unusable ones.
inline constexpr const char* KX_TEXT_PORTSETTINGS_INVALID = "portSettings invalid";
inline constexpr const char* KX_TEXT_INITSETTINGS_EMPTY = "initSettings is empty";
inline constexpr const char* KX_TEXT_UNKNOWN_DURATIONTYPE = "unknown durationType";
// From here to amountRest, each text names the one parameter that was null, as code 4 is the same
// for all of them.
inline constexpr const char* KX_TEXT_OPEN_NULL = "open parameter is null";
inline constexpr const char* KX_TEXT_LEVEL_NULL = "level parameter is null";
inline constexpr const char* KX_TEXT_COMMANDS_NULL = "commands parameter is null";
inline constexpr const char* KX_TEXT_MASTER_NULL = "master parameter is null";
inline constexpr const char* KX_TEXT_INFO_NULL = "info parameter is null";
inline constexpr const char* KX_TEXT_AMOUNTREST_NULL = "amountRest parameter is null";
inline constexpr const char* KX_TEXT_EMPTY_CALLBACKS = "empty callbacks";
// Too big and too small have separate texts under the same code, so the caller learns which limit
// the amount crossed.
inline constexpr const char* KX_TEXT_DISPENSE_TOO_BIG = "Amount to dispense too big";
inline constexpr const char* KX_TEXT_DISPENSE_TOO_SMALL = "Amount to dispense too small";
// Code 10 is KX_STATUS_DEPOSIT_TOO_BIG, which has no group of its own in this list, so this text
// serves two codes and a rewording affects both.
inline constexpr const char* KX_TEXT_DEPOSIT_TOO_BIG = "Amount to deposit too big";  // also code 10
inline constexpr const char* KX_TEXT_DEPOSIT_TOO_SMALL = "Amount to deposit too small";
inline constexpr const char* KX_TEXT_INVALID_REGRETTYPE = "Invalid regretType";
inline constexpr const char* KX_TEXT_PAID_IN_TOO_SMALL = "Paid in amount smaller than amount due";
inline constexpr const char* KX_TEXT_AMOUNT_DUE_TOO_BIG = "Amount due too big";
inline constexpr const char* KX_TEXT_AMOUNT_DUE_TOO_SMALL = "Amount due too small";
// KX_STATUS_CLOSED
inline constexpr const char* KX_TEXT_CLOSED = "Closed";
// KX_STATUS_TIMEOUT
inline constexpr const char* KX_TEXT_TIMED_OUT = "Timed out";
inline constexpr const char* KX_TEXT_KX_TIMED_OUT = "KX timed out";
// KX_STATUS_SENDFAILED
inline constexpr const char* KX_TEXT_SEND_FAILED = "Send failed";
// KX_STATUS_NOT_POSSIBLE
inline constexpr const char* KX_TEXT_NOT_POSSIBLE = "Not possible (rest)";
// KX_STATUS_PORT_ERROR
inline constexpr const char* KX_TEXT_PORT_ERROR = "Port error";
// KX_STATUS_PAYOUT_LIMIT
inline constexpr const char* KX_TEXT_PAYOUT_LIMIT =
    "Payout larger than allowed limit per time unit";
// KX_STATUS_NOT_SUPPORTED
inline constexpr const char* KX_TEXT_NOT_SUPPORTED = "Not Supported";
