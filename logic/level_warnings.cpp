// Cash-level records: parsing the device's level reports, the level-warning
// filter, the low-level warning state, and the cash-level and level-warning
// events.
//
// Record layout (the information text of a "b" message, at least 16 characters):
//   low or empty: 2-digit count ("00" empty), a blank, the denomination, free text
//   high:         the denomination from position 0 (position 2 is not a blank)
// A denomination is the longest run of "0123456789/.,"; one whose second
// character is "," or "." is a fraction whose value is the digits after the
// separator, any other is its leading digits scaled by 10^CurrencyDecimals.
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/KXLangSupport.h"
#include "common/settings_string.h"
#include "common/text_buffer.h"
#include "logging/KXLogicsLogger.h"
#include "logic/CKXLogics.h"
#include "logic/callback_counter.h"
#include "logic/level_warnings.h"

namespace {

constexpr std::size_t kRecordMinLength = 16;
constexpr std::size_t kExtInfoSize = 64;
constexpr std::size_t kTypeTextSize = 20;
constexpr std::size_t kDenominationTextSize = 20;
constexpr std::size_t kWarningMessageSize = 64;
constexpr int kHighCount = 999;
const char* const kDenominationChars = "0123456789/.,";

void logError(const std::string& text) {
    KXLogicsLogger::LogMessage(text, KXERROR, KXLOGICSLOG, KXERRORLOG);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// strtol semantics on a text, without undefined behaviour (clamped on overflow).
long readLong(const std::string& text) {
    errno = 0;
    return std::strtol(text.c_str(), nullptr, 10);
}

// value * 10^decimals; false when the result does not fit.
bool scaleByDecimals(long value, int decimals, long& result) {
    result = value;
    for (int i = 0; i < decimals; ++i) {
        if (result > LONG_MAX / 10 || result < LONG_MIN / 10)
            return false;
        result *= 10;
    }
    return true;
}

template <std::size_t N>
std::array<char, N> textBuffer(const std::string& text) {
    std::array<char, N> buffer{};
    kxCopyText(buffer.data(), N, text);
    return buffer;
}

}  // namespace

std::string kxTodayYYYYMMDD() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16] = {};
    if (std::strftime(text, sizeof text, "%Y%m%d", &local) == 0)
        return std::string();
    return text;
}

bool kxLevelWarningFilterMatches(const std::string& filter, long denomination,
                                 const std::string& today) {
    std::size_t position = 0;
    while (position <= filter.size()) {
        const std::size_t colon = filter.find(':', position);
        if (colon == std::string::npos)
            return false;
        const std::string date = filter.substr(position, colon - position);
        const std::size_t comma = filter.find(',', colon + 1);
        const bool last = comma == std::string::npos;
        const std::string denominationText =
            last ? filter.substr(colon + 1) : filter.substr(colon + 1, comma - colon - 1);
        if (readLong(denominationText) == denomination && date.size() == 8 && today.size() == 8 &&
            today.compare(date) >= 0)
            return true;
        if (last)
            return false;
        position = comma + 1;
    }
    return false;
}

short getDenomination(const std::string& strMessage, std::size_t nOffset, long& denomination,
                      std::string& strKXDenominationString, std::string& strKXWarningString) {
    const std::string& X = strMessage;
    const std::size_t start = nOffset < X.size() ? nOffset : X.size();
    std::size_t runEnd = X.find_first_not_of(kDenominationChars, start);
    if (runEnd == std::string::npos)
        runEnd = X.size();
    strKXDenominationString = X.substr(start, runEnd - start);

    // Free text: after the run up to the last non-blank character.
    strKXWarningString.clear();
    const std::size_t lastNonBlank = X.find_last_not_of(' ');
    if (runEnd < X.size() && lastNonBlank != std::string::npos && lastNonBlank >= runEnd)
        strKXWarningString = X.substr(runEnd, lastNonBlank - runEnd + 1);

    long value = 0;
    bool representable = true;
    const bool fraction = start + 1 < X.size() && (X[start + 1] == ',' || X[start + 1] == '.');
    if (fraction) {
        value =
            strKXDenominationString.size() > 2 ? readLong(strKXDenominationString.substr(2)) : 0;
    } else {
        std::size_t digitsEnd = start;
        while (digitsEnd < X.size() && isDigit(X[digitsEnd]))
            ++digitsEnd;
        const long digits = readLong(X.substr(start, digitsEnd - start));
        representable = scaleByDecimals(digits, g_nCurrencyDecimals.load(), value);
    }

    if (!representable || value == 0) {
        denomination = 0;
        logError(
            "ckxlogics.getDenomination: strDenomination conversion failed (denom=0), "
            "strDenomination = " +
            strKXDenominationString);
        return KX_STATUS_ERROR;
    }
    denomination = value;
    return KX_STATUS_OK;
}

short getCashLevels(const std::string& strMessage, int& numberOf, long& denomination,
                    int& warningType, std::string& strTypeString,
                    std::string& strDenominationString, std::string& strWarningMessage) {
    const std::string& X = strMessage;
    numberOf = 0;
    denomination = 0;
    if (X.size() < kRecordMinLength) {
        logError("getCashLevels: wrong message length: " + X);
        return KX_STATUS_ERROR;
    }
    if (!isDigit(X[0])) {
        logError("getCashLevels: First character in message string is not numeric");
        return KX_STATUS_ERROR;
    }

    std::string freeText;
    if (X[2] != ' ') {
        // High level.
        numberOf = kHighCount;
        warningType = 3;
        strTypeString = KXLangSupport::getText("High");
        const short result = getDenomination(X, 0, denomination, strDenominationString, freeText);
        if (result != KX_STATUS_OK) {
            logError("getCashLevels: getDenomination failed");
            return result;
        }
        strWarningMessage = strDenominationString + " " + strTypeString + " (" + freeText + ")";
        return KX_STATUS_OK;
    }

    // Low or empty: the levels are known to be low from here on.
    g_nCurrentLowLevelWarningState = LOW_LEVEL_WARNING_TRUE;
    const short result = getDenomination(X, 3, denomination, strDenominationString, freeText);
    if (result != KX_STATUS_OK) {
        logError("getCashLevels: getDenomination failed");
        return result;
    }

    if (X.compare(0, 2, "00") == 0) {
        numberOf = 0;
        warningType = 1;
        strTypeString = KXLangSupport::getText("Empty");
        strWarningMessage = strDenominationString + " " + strTypeString;
        return KX_STATUS_OK;
    }

    const int count = kxAtoi(X.substr(0, 2));
    if (count <= 0) {
        logError("getCashLevels: strNumberOf conversion failed");
        return KX_STATUS_ERROR;
    }
    numberOf = count;
    warningType = 2;
    strTypeString = KXLangSupport::getText("Low");
    strWarningMessage = strDenominationString + " " + strTypeString + " (" + std::to_string(count) +
                        " " + KXLangSupport::getText("Left") + ")";
    return KX_STATUS_OK;
}

short sendCashLevelEvent(const std::string& strMessage) {
    kxForgetLastLoggedStatusEvent();

    int numberOf = 0;
    long denomination = 0;
    int warningType = 0;
    std::string typeText;
    std::string denominationText;
    std::string warningMessage;
    if (getCashLevels(strMessage, numberOf, denomination, warningType, typeText, denominationText,
                      warningMessage) != KX_STATUS_OK) {
        const int old = g_nCurrentLowLevelWarningState.exchange(LOW_LEVEL_WARNING_TRUE);
        KXLogicsLogger::LogMessage("sendCashLevelEvent: Updating g_nCurrentLowLevelWarningState: " +
                                       std::to_string(old) + " - > 3 (LOW_LEVEL_WARNING_TRUE)",
                                   KXDEBUG, KXLOGICSLOG);
        return KX_STATUS_ERROR;
    }

    const std::string filter = g_strLevelWarningFilter.get();
    if (!filter.empty() && kxLevelWarningFilterMatches(filter, denomination, kxTodayYYYYMMDD()))
        return KX_STATUS_OK;

    const bool logEvents = g_nLoggSendEvents.load() != 0;

    if (CCashLevelBackFunc callback = g_fCashLevelCallback.load()) {
        if (logEvents) {
            const std::string values = "denomination=" + std::to_string(denomination) +
                                       ", numberOf=" + std::to_string(numberOf) +
                                       ", extInfo=" + strMessage;
            KXLogicsLogger::LogMessage("sendCashLevelEvent: " + values, API2CR, KXLOGICSLOG);
            KXLogicsLogger::LogMessage("CashLevelEvent: " + values, API2CR, KXAPILOG);
        }
        auto extInfo = textBuffer<kExtInfoSize>(strMessage);
        CKXCallbackCount counting;
        callback(denomination, static_cast<short>(numberOf), extInfo.data());
    }

    if (CLevelWarningBackFunc callback = g_fLevelWarningCallback.load()) {
        if (logEvents) {
            const std::string values =
                "warningType=" + std::to_string(warningType) +
                ", denomination=" + std::to_string(denomination) +
                ", numberOf=" + std::to_string(numberOf) + ", typeString=" + typeText +
                ", denominationString=" + denominationText + ", warningMessage=" + warningMessage +
                ", extInfo=" + strMessage;
            KXLogicsLogger::LogMessage("sendCashLevelEvent: " + values, API2CR, KXLOGICSLOG);
            KXLogicsLogger::LogMessage("LevelWarningEvent: " + values, API2CR, KXAPILOG);
        }
        auto typeBuffer = textBuffer<kTypeTextSize>(typeText);
        auto denominationBuffer = textBuffer<kDenominationTextSize>(denominationText);
        auto warningBuffer = textBuffer<kWarningMessageSize>(warningMessage);
        auto extInfo = textBuffer<kExtInfoSize>(strMessage);
        CKXCallbackCount counting;
        callback(static_cast<short>(warningType), denomination, static_cast<short>(numberOf),
                 typeBuffer.data(), denominationBuffer.data(), warningBuffer.data(),
                 extInfo.data());
    }
    return KX_STATUS_OK;
}
