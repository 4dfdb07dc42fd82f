/*
 * Sorts a cash-level record into high, empty or low and words the warning for it. The character at
 * position 2 picks the layout, and with it the offset at which the shared denomination reader
 * starts. That reader fills its texts before it judges the value, so they remain available after a
 * denomination fault. Nothing is kept between calls.
 */
#include "common/cash_level_record.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/settings_string.h"

namespace {

constexpr std::size_t kRecordMinLength = 16;
constexpr int kHighCount = 999;
const char* const kDenominationChars = "0123456789/.,";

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
        // Checked before multiplying, because signed overflow is undefined. 20 with 2 decimals
        // becomes 200, then 2000.
        if (result > LONG_MAX / 10 || result < LONG_MIN / 10)
            return false;
        result *= 10;
    }
    return true;
}

}  // namespace

bool kxReadDenomination(const std::string& record, std::size_t offset, int currencyDecimals,
                        long& value, std::string& denominationText, std::string& freeText) {
    const std::string& X = record;
    // An offset beyond the end is moved to the end, since substr throws for a start past the size;
    // the texts then come out empty.
    const std::size_t start = offset < X.size() ? offset : X.size();
    std::size_t runEnd = X.find_first_not_of(kDenominationChars, start);
    if (runEnd == std::string::npos)
        runEnd = X.size();
    denominationText = X.substr(start, runEnd - start);

    // Free text: after the run up to the last non-blank character.
    freeText.clear();
    const std::size_t lastNonBlank = X.find_last_not_of(' ');
    // When only blanks follow the run, the last non-blank lies before runEnd and the free text
    // stays empty. Blanks directly after the run are kept: "100 EUR  " gives " EUR".
    if (runEnd < X.size() && lastNonBlank != std::string::npos && lastNonBlank >= runEnd)
        freeText = X.substr(runEnd, lastNonBlank - runEnd + 1);

    long result = 0;
    bool representable = true;
    const bool fraction = start + 1 < X.size() && (X[start + 1] == ',' || X[start + 1] == '.');
    if (fraction) {
        // The digits after the separator already count the smallest unit, so currencyDecimals
        // plays no part: "0,50" gives 50. With nothing after the separator the value is 0 and is
        // refused below.
        result = denominationText.size() > 2 ? readLong(denominationText.substr(2)) : 0;
    } else {
        std::size_t digitsEnd = start;
        while (digitsEnd < X.size() && isDigit(X[digitsEnd]))
            ++digitsEnd;
        // Only the leading digits count, up to the first other character; "20" with 2 decimals
        // gives 2000.
        const long digits = readLong(X.substr(start, digitsEnd - start));
        representable = scaleByDecimals(digits, currencyDecimals, result);
    }
    // A run without leading digits also reads as 0, so a zero value always means that there is no
    // denomination.
    if (!representable || result == 0) {
        value = 0;
        return false;
    }
    value = result;
    return true;
}

KxLevelRecordFault kxClassifyLevelRecord(const std::string& record, int currencyDecimals,
                                         KxLevelRecord& result) {
    const std::string& X = record;
    // Cleared first, so a reused result carries no fields over from an earlier record.
    result = KxLevelRecord();
    if (X.size() < kRecordMinLength)
        return KxLevelRecordFault::WrongLength;
    if (!isDigit(X[0]))
        return KxLevelRecordFault::NotNumeric;

    // Position 2 exists because of the length check above. "05 20" has a blank there and is a
    // count with a denomination; "100EUR" has a digit there and is high.
    result.lowOrEmpty = X[2] == ' ';
    if (!result.lowOrEmpty) {
        result.numberOf = kHighCount;
        result.warningType = 3;
        result.typeKey = "High";
        if (!kxReadDenomination(X, 0, currencyDecimals, result.denomination,
                                result.denominationText, result.freeText))
            return KxLevelRecordFault::BadDenomination;
        return KxLevelRecordFault::None;
    }

    if (!kxReadDenomination(X, 3, currencyDecimals, result.denomination, result.denominationText,
                            result.freeText))
        return KxLevelRecordFault::BadDenomination;
    // Empty is settled on the text itself, so a count of 0 or less further down can only be a
    // fault.
    if (X.compare(0, 2, "00") == 0) {
        result.numberOf = 0;
        result.warningType = 1;
        result.typeKey = "Empty";
        return KxLevelRecordFault::None;
    }
    const int count = kxAtoi(X.substr(0, 2));
    if (count <= 0)
        return KxLevelRecordFault::BadCount;
    result.numberOf = count;
    result.warningType = 2;
    result.typeKey = "Low";
    return KxLevelRecordFault::None;
}

std::string kxLevelWarningMessage(const KxLevelRecord& record, const std::string& typeText,
                                  const std::string& leftText) {
    switch (record.warningType) {
        case 3:
            return record.denominationText + " " + typeText + " (" + record.freeText + ")";
        case 1:
            return record.denominationText + " " + typeText;
        // Takes low records, and also a record whose type was never set.
        default:
            return record.denominationText + " " + typeText + " (" +
                   std::to_string(record.numberOf) + " " + leftText + ")";
    }
}
