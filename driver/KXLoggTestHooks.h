// Internal hooks for the logger's own tests; not part of any interface.
#pragma once

#include "common/log_file_support.h"

// Closes and drops the instance (deleting the protocol log when protocol
// logging is off), so that the next message makes a new one.
void kxResetDriverLoggerForTesting();
