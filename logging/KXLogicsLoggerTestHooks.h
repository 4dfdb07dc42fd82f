// Internal hooks for the logger's own tests; not part of any interface.
#pragma once

#include "common/log_file_support.h"

// Closes and drops the instance, so that the next message makes a new one
// (re-reading the environment) whatever the date.
void kxResetLogicsLoggerForTesting();
