// The driver library's exported entry points (as the logic library binds them).
#pragma once

#include "driver/driver_globals.h"

extern "C" {
void kx_initiate(callbfunc_type func, char* CommPort, char* Ans);
void kx_initiate2(callbfunc_type func, char* CommPort, char* Ans, short* Result);
void kx_002(char* Req, char* Ans);
void kx_dini();
}
