// The serial line as the cash device needs it: 9600 baud, 8 data bits, no parity,
// one stop bit, no flow control, raw bytes both ways (a check byte of 0x0D arrives
// unchanged), non-blocking reads that return at once. The driver's serial port and
// kxcheck's link probe open, set up and give back the line with these functions, so
// that the health check talks to the device on the very line the driver uses.
#pragma once

#include <termios.h>

#include <string>

// Opens the serial device at path: read and write, not as the controlling terminal,
// non-blocking, closed on exec. The descriptor, or -1 with errno set.
int kxOpenSerialDevice(const std::string& path);

enum class KxSerialSetup {
    Done,        // the line is ours and set
    InUse,       // another open of the device holds it (kxLockSerialPort)
    ReadFailed,  // its settings cannot be read (tcgetattr)
    SetFailed    // the settings cannot be set (tcsetattr)
};

// Takes the open device fd for this program alone (kxLockSerialPort, before any
// setting is touched), keeps its settings in `previous`, sets the line and drops what
// waits in both directions. On anything but Done, the line's settings are as they
// were, the exclusive mode is given back and fd is left open for the caller to close;
// `error` receives the errno of the step that failed (EWOULDBLOCK for InUse).
KxSerialSetup kxSetUpSerialLine(int fd, termios& previous, int& error);

// Gives the line back: puts back the settings kept at the set-up, drops what waits
// and ends the exclusive mode. The caller closes fd afterwards.
void kxRestoreSerialLine(int fd, const termios& previous);
