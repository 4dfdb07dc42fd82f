// Cash-level records: the information text of a "b" message that reports a
// denomination low, empty or high. The classification alone, without logging,
// translation or session state: the logic library raises its cash-level and
// level-warning events from it, and kxlog shows the device's records with it.
//
// Record layout (at least 16 characters):
//   low or empty: 2-digit count ("00" empty), a blank, the denomination, free text
//   high:         the denomination from position 0 (position 2 is not a blank)
// A denomination is the longest run of "0123456789/.,"; one whose second
// character is "," or "." is a fraction whose value is the digits after the
// separator, any other is its leading digits scaled by 10^CurrencyDecimals.
#pragma once

#include <cstddef>
#include <string>

// Why a record is not taken.
enum class KxLevelRecordFault {
    None,
    WrongLength,      // shorter than 16 characters
    NotNumeric,       // the first character is not a digit
    BadDenomination,  // no denomination value (0, or too large to hold)
    BadCount          // a low record whose count is not a number above 0
};

struct KxLevelRecord {
    bool lowOrEmpty = false;       // the count-blank-denomination layout (position 2 a blank)
    int numberOf = 0;              // the count; 0 empty, 999 high
    long denomination = 0;         // the value in the smallest unit
    int warningType = 0;           // 1 empty, 2 low, 3 high; 0 not known
    const char* typeKey = "";      // "Empty", "Low" or "High": the text looked up for the type
    std::string denominationText;  // as in the record: "20", "0,50"
    std::string freeText;          // after the denomination, up to the last non-blank
};

// Reads the denomination of `record` from `offset`: its text, the free text after
// it and its value. False (value 0) when it has no value or the value does not fit.
bool kxReadDenomination(const std::string& record, std::size_t offset, int currencyDecimals,
                        long& value, std::string& denominationText, std::string& freeText);

// Classifies a record. The fields known when a fault is found are filled in (the
// layout; for a high record its count, type and key; the denomination's texts).
KxLevelRecordFault kxClassifyLevelRecord(const std::string& record, int currencyDecimals,
                                         KxLevelRecord& result);

// The warning message of a classified record with the texts of its type and of
// "Left": "20 Low (5 Left)", "0,50 Empty", "100 High (EUR)".
std::string kxLevelWarningMessage(const KxLevelRecord& record, const std::string& typeText,
                                  const std::string& leftText);
