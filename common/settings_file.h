// Opening the settings files (kxlogics.ini, wirello.ini, kxlang.ini).
//
// Only a regular file counts: a FIFO, a device, a directory or anything else is
// "not found", so that a search goes on to the next location and nothing blocks or
// reads without end. A file is read at most up to KX_SETTINGS_FILE_MAX bytes.
#pragma once

#include <cstddef>
#include <string>

// Bytes of a settings file that are read; the rest of a larger file is ignored.
constexpr std::size_t KX_SETTINGS_FILE_MAX = 1024 * 1024;

// Opens path for reading (or reading and writing) without blocking on a FIFO or a
// device, and keeps it only when it is a regular file. Returns the descriptor (in
// blocking mode, close-on-exec) or -1: errno tells why (EINVAL for a file that is
// not a regular one). A regular file above KX_SETTINGS_FILE_MAX bytes is reported
// once per path on standard error.
int kxOpenSettingsFile(const std::string& path, bool write = false);

// True the first time a report of this kind (a short fixed word) is made for path in
// this process, false every later time: a file that is opened again for every lookup
// is reported once, not once per lookup. Each library keeps its own record (its own
// copy of this code), so the driver, which is loaded afresh at every initKX, reports
// again after a new start.
bool kxFirstReportOf(const char* kind, const std::string& path);

// True when path names a regular file that opens for reading.
bool kxIsSettingsFile(const std::string& path);
