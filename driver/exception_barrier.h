// The driver's exception barrier: nothing thrown inside the driver (a failed
// allocation, a failure of the system library) may leave an exported
// function or end a thread of the driver, which would end the cash
// register's process.
#pragma once

// Logs the exception being handled (call it inside a catch block) as one
// error line: "<where>: exception caught: <what>; <consequence>". Never throws.
void kxLogCaughtException(const char* where, const char* consequence) noexcept;
