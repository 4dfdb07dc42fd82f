// The message function that the logic library hands the driver at start-up:
// the driver calls it with the bytes of each message the device sends
// (terminated), one message after the other, on a delivery thread.
#pragma once

typedef bool (*callbfunc_type)(unsigned char* lpMessage);
