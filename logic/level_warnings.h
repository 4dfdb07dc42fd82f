// Helpers of the cash-level and level-warning events, shared with the tests.
#pragma once

#include <string>

// Whether the level-warning filter (entries "YYYYMMDD:denomination" separated by
// ",") suppresses the events of a record of `denomination` on the date `today`
// ("YYYYMMDD"). An empty filter suppresses nothing.
bool kxLevelWarningFilterMatches(const std::string& filter, long denomination,
                                 const std::string& today);

// Today's local date as "YYYYMMDD".
std::string kxTodayYYYYMMDD();
