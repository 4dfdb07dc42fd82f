// Counting the cash register's callbacks that are running, so that the driver
// library is not let go while one of them may still return into it.
#pragma once

#include "logic/session_globals.h"

// Raises g_nInsideCallbackFunctions for its lifetime. Made just before a
// registered callback is called, dropped right after the call returns.
class CKXCallbackCount {
public:
    CKXCallbackCount() { g_nInsideCallbackFunctions.fetch_add(1); }
    ~CKXCallbackCount() { g_nInsideCallbackFunctions.fetch_sub(1); }
    CKXCallbackCount(const CKXCallbackCount&) = delete;
    CKXCallbackCount& operator=(const CKXCallbackCount&) = delete;
};
