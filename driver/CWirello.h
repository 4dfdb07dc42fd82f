// The driver's front object: reads "wirello.ini", configures the request
// layer and starts, uses or stops it. Reached only through the four exported
// entry points.
#pragma once

#include "driver/driver_globals.h"

class CWirello {
public:
    CWirello();
    ~CWirello();
    CWirello(const CWirello&) = delete;
    CWirello& operator=(const CWirello&) = delete;

    int kx_initiate(callbfunc_type func, const char* CommPort, char* Ans);
    int kx_002(const char* Req, char* Ans);
    int kx_dini();

    // Reads the settings file into the settings globals and the log gates.
    void getIniFileSettings();
};

extern CWirello theWirello;
