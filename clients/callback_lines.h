// The lines that the console clients print (and log) for the library's callbacks, each
// with its line end. The texts from the library are read within the bounds of the
// callback's buffers (clients/library_text.h).
#pragma once

#include <string>

// "error_callbfunc: Errorcode: <code>, Errortext: <text>"
std::string errorCallbackLine(int errorCode, const char* errorText);
// "warningMessage: <text>" (tools and kx_loop put "levelwarning_callbfunc: " before it)
std::string warningMessageLine(const char* warningMessage);
// "cashsession_callbfunc: infoType: <type>, amount: <amount>"
std::string cashSessionCallbackLine(short infoType, int amount);
