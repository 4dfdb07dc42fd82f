// Taking a serial device for one program at a time. Two programs on one line mix
// their bytes into each other's exchange, so the driver and kxcheck take the device
// exclusively: the terminal's exclusive mode (TIOCEXCL: any further open of the
// device fails with EBUSY, except for a privileged process) and an advisory lock on
// the device (flock LOCK_EX, which other programs that use serial lines honour, and
// which binds a privileged process too).
#pragma once

#include <string>

enum class KxPortLock {
    Taken,  // the lock is ours (also when the device does not support one of the two)
    InUse   // another open of the device holds the lock
};

// Locks the open serial device fd (without waiting) and sets its exclusive mode.
KxPortLock kxLockSerialPort(int fd);

// Ends the exclusive mode of fd; call before closing it (the lock ends with the
// descriptor). The mode belongs to the terminal, not to the descriptor: left set, it
// would refuse the next program while another descriptor keeps the terminal open.
void kxUnlockSerialPort(int fd);

// Who holds the device at path: "process 1234 (tools)", or empty when it cannot be
// known (the lock table names every holder of a lock; the open descriptors of other
// users' processes are not readable).
std::string kxSerialPortHolder(const std::string& path);
