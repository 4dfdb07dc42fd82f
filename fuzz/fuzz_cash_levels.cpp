// Cash-level records, denominations, cash-session texts and the level-warning
// filter.
//
// Input: "record\nfilter\nsession text"; the first byte of the record also
// picks the offset given to getDenomination.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "logic/CKXLogics.h"
#include "logic/level_warnings.h"

// Feeds one input to the cash-level, denomination, session and filter functions and fails when an
// accepted result is out of range. The private directory is set up once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kxfuzz::privateDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Read before takeField moves data past the record. The offset is 0 to 39, so it can lie
    // beyond a short record; a first byte of 65 gives 25.
    const std::size_t offset = size > 0 ? data[0] % 40 : 0;
    const std::string record = kxfuzz::takeField(data, size);
    const std::string filter = kxfuzz::takeField(data, size);
    const std::string session = kxfuzz::takeField(data, size);

    int numberOf = 0;
    long denomination = 0;
    int warningType = 0;
    std::string typeText;
    std::string denominationText;
    std::string warningText;
    if (getCashLevels(record, numberOf, denomination, warningType, typeText, denominationText,
                      warningText) == 0) {
        if (numberOf < 0 || denomination < 0) {
            kxfuzz::fail("negative count or denomination accepted");
        }
        kxLevelWarningFilterMatches(filter, denomination, "20261220");
    }

    long value = 0;
    std::string valueText;
    std::string rest;
    // Only an accepted value has to be positive; a refused record may leave the initial 0.
    if (getDenomination(record, offset, value, valueText, rest) == 0 && value <= 0) {
        kxfuzz::fail("getDenomination accepted a value that is not positive");
    }

    short infoType = -1;
    int amount = 0;
    if (getSessionInfo(session, infoType, amount) == 0 && (infoType < 0 || infoType > 4)) {
        kxfuzz::fail("getSessionInfo gave an unknown type");
    }

    // Runs for refused records too, with denominations from 0 to 1950 in steps of 50.
    kxLevelWarningFilterMatches(filter, static_cast<long>(offset) * 50, kxTodayYYYYMMDD());
    // The texts swap roles here, so the date parameter also gets arbitrary input.
    kxLevelWarningFilterMatches(record, value, filter);
    return 0;
}
