// Cash-level records: the device's level reports as the session sees them (their
// classification is common/cash_level_record.h, shared with kxlog; here its
// logging, translation and the low-level warning state), the level-warning
// filter, and the cash-level and level-warning events.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/KXLangSupport.h"
#include "common/cash_level_record.h"
#include "common/settings_string.h"
#include "common/text_buffer.h"
#include "logging/log_lines.h"
#include "logic/CKXLogics.h"
#include "logic/callback_counter.h"
#include "logic/level_warnings.h"

namespace {

// These sizes include the terminating zero: 64 leaves 63 characters and 20 leaves 19. Longer texts
// are cut for the callback but appear whole in the log.
constexpr std::size_t kExtInfoSize = 64;
constexpr std::size_t kTypeTextSize = 20;
constexpr std::size_t kDenominationTextSize = 20;
constexpr std::size_t kWarningMessageSize = 64;

// strtol semantics on a text, without undefined behaviour (clamped on overflow).
long readLong(const std::string& text) {
    errno = 0;
    // Reading stops at the first character that does not belong to the number, and a text without
    // digits gives 0.
    return std::strtol(text.c_str(), nullptr, 10);
}

}  // namespace

// The date is in local time, so the filter changes over at local midnight. An empty result on
// failure makes kxLevelWarningFilterMatches return false, and the event is then sent.
std::string kxTodayYYYYMMDD() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills a struct of its own instead of the shared one of localtime, as several delivery
    // threads may get here at once.
    localtime_r(&now, &local);
    char text[16] = {};
    if (std::strftime(text, sizeof text, "%Y%m%d", &local) == 0)
        return std::string();
    return text;
}

// The filter is a comma-separated list of date:denomination entries, and a match holds the events
// back from that date on. With "20240101:500,20250101:1000" and today "20240615", denomination 500
// matches the first entry; 1000 fails there by value and at the second because its date is still
// to come.
bool kxLevelWarningFilterMatches(const std::string& filter, long denomination,
                                 const std::string& today) {
    std::size_t position = 0;
    while (position <= filter.size()) {
        const std::size_t colon = filter.find(':', position);
        // No further colon means no further entry, so an empty filter or one ending in a comma
        // stops here without a match.
        if (colon == std::string::npos)
            return false;
        const std::string date = filter.substr(position, colon - position);
        const std::size_t comma = filter.find(',', colon + 1);
        const bool last = comma == std::string::npos;
        const std::string denominationText =
            last ? filter.substr(colon + 1) : filter.substr(colon + 1, comma - colon - 1);
        // Year-first dates of eight characters sort as text just as they do in time, so a text
        // comparison is enough. The length checks keep out malformed dates and an empty today; the
        // date itself already counts.
        if (readLong(denominationText) == denomination && date.size() == 8 && today.size() == 8 &&
            today.compare(date) >= 0)
            return true;
        if (last)
            return false;
        position = comma + 1;
    }
    return false;
}

// Supplies the session's currency decimals to the shared reader and turns its failure into a log
// line and KX_STATUS_ERROR.
short getDenomination(const std::string& strMessage, std::size_t nOffset, long& denomination,
                      std::string& strKXDenominationString, std::string& strKXWarningString) {
    if (!kxReadDenomination(strMessage, nOffset, g_nCurrencyDecimals.load(), denomination,
                            strKXDenominationString, strKXWarningString)) {
        logError(
            "ckxlogics.getDenomination: strDenomination conversion failed (denom=0), "
            "strDenomination = " +
            strKXDenominationString);
        return KX_STATUS_ERROR;
    }
    return KX_STATUS_OK;
}

// The record is classified first and its faults are reported in stages. A wrong length or a
// non-numeric start leaves numberOf and denomination at 0 and the other outputs as the caller had
// them. After a bad denomination or count some outputs are already filled, so callers must check
// the result before using them.
short getCashLevels(const std::string& strMessage, int& numberOf, long& denomination,
                    int& warningType, std::string& strTypeString,
                    std::string& strDenominationString, std::string& strWarningMessage) {
    const std::string& X = strMessage;
    numberOf = 0;
    denomination = 0;
    KxLevelRecord record;
    const KxLevelRecordFault fault = kxClassifyLevelRecord(X, g_nCurrencyDecimals.load(), record);
    if (fault == KxLevelRecordFault::WrongLength) {
        logError("getCashLevels: wrong message length: " + X);
        return KX_STATUS_ERROR;
    }
    if (fault == KxLevelRecordFault::NotNumeric) {
        logError("getCashLevels: First character in message string is not numeric");
        return KX_STATUS_ERROR;
    }

    // A high record hands out its count and type before the remaining faults are checked, a low or
    // empty one only after. The low state, however, is set at once, so it stands even if the
    // denomination or count turns out to be unreadable.
    if (!record.lowOrEmpty) {
        // High level.
        numberOf = record.numberOf;
        warningType = record.warningType;
        strTypeString = KXLangSupport::getText(record.typeKey);
    } else {
        // Low or empty: the levels are known to be low from here on.
        g_nCurrentLowLevelWarningState = LOW_LEVEL_WARNING_TRUE;
    }
    strDenominationString = record.denominationText;
    denomination = record.denomination;
    if (fault == KxLevelRecordFault::BadDenomination) {
        // The same text that getDenomination logs, though here the fault comes from
        // kxClassifyLevelRecord.
        logError(
            "ckxlogics.getDenomination: strDenomination conversion failed (denom=0), "
            "strDenomination = " +
            record.denominationText);
        logError("getCashLevels: getDenomination failed");
        return KX_STATUS_ERROR;
    }
    if (fault == KxLevelRecordFault::BadCount) {
        logError("getCashLevels: strNumberOf conversion failed");
        return KX_STATUS_ERROR;
    }
    if (record.lowOrEmpty) {
        numberOf = record.numberOf;
        warningType = record.warningType;
        strTypeString = KXLangSupport::getText(record.typeKey);
    }
    // Only warning type 2 has the word "Left" looked up; for other types the message builder gets
    // an empty text.
    const std::string leftText =
        record.warningType == 2 ? KXLangSupport::getText("Left") : std::string();
    // Needs strTypeString, which either the high or the low branch above has set by now.
    strWarningMessage = kxLevelWarningMessage(record, strTypeString, leftText);
    return KX_STATUS_OK;
}

// One record can raise two events, the cash-level event first and then the level warning, each
// only if its callback is registered. An unreadable or filtered record raises neither.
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
        // A record that cannot be read is treated as a low-level warning. getCashLevels has not
        // set the state when the length or first character was wrong, so it is set here for every
        // failure; exchange also yields the old value for the log.
        const int old = g_nCurrentLowLevelWarningState.exchange(LOW_LEVEL_WARNING_TRUE);
        logDebug("sendCashLevelEvent: Updating g_nCurrentLowLevelWarningState: " +
                 std::to_string(old) + " - > 3 (LOW_LEVEL_WARNING_TRUE)");
        return KX_STATUS_ERROR;
    }

    // Checked after getCashLevels, so a low record that is filtered out has still set
    // g_nCurrentLowLevelWarningState. The filter silences the events and their log lines, not the
    // state.
    const std::string filter = g_strLevelWarningFilter.get();
    if (!filter.empty() && kxLevelWarningFilterMatches(filter, denomination, kxTodayYYYYMMDD()))
        return KX_STATUS_OK;

    // Read once, so that both events of a record are logged or neither is, even if the setting
    // changes while the first callback runs.
    const bool logEvents = g_nLoggSendEvents.load() != 0;

    if (CCashLevelBackFunc callback = g_fCashLevelCallback.load()) {
        if (logEvents) {
            const std::string values = "denomination=" + std::to_string(denomination) +
                                       ", numberOf=" + std::to_string(numberOf) +
                                       ", extInfo=" + strMessage;
            logEventLines("sendCashLevelEvent: " + values, "CashLevelEvent: " + values);
        }
        auto extInfo = kxTextBuffer<kExtInfoSize>(strMessage);
        // Made after the logging and the copying, so the count covers little more than the call
        // itself.
        CKXCallbackCount counting;
        callback(denomination, static_cast<short>(numberOf), extInfo.data());
    }

    // Loaded only after the cash-level callback has returned, so a registration changed during
    // that call already applies here.
    if (CLevelWarningBackFunc callback = g_fLevelWarningCallback.load()) {
        if (logEvents) {
            const std::string values =
                "warningType=" + std::to_string(warningType) +
                ", denomination=" + std::to_string(denomination) +
                ", numberOf=" + std::to_string(numberOf) + ", typeString=" + typeText +
                ", denominationString=" + denominationText + ", warningMessage=" + warningMessage +
                ", extInfo=" + strMessage;
            logEventLines("sendCashLevelEvent: " + values, "LevelWarningEvent: " + values);
        }
        auto typeBuffer = kxTextBuffer<kTypeTextSize>(typeText);
        auto denominationBuffer = kxTextBuffer<kDenominationTextSize>(denominationText);
        auto warningBuffer = kxTextBuffer<kWarningMessageSize>(warningMessage);
        // A fresh copy of the message, independent of the buffer that the cash-level callback was
        // given.
        auto extInfo = kxTextBuffer<kExtInfoSize>(strMessage);
        CKXCallbackCount counting;
        callback(static_cast<short>(warningType), denomination, static_cast<short>(numberOf),
                 typeBuffer.data(), denominationBuffer.data(), warningBuffer.data(),
                 extInfo.data());
    }
    return KX_STATUS_OK;
}
