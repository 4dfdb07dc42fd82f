// Control bytes and frames of the link protocol, seen from the device.
#pragma once

#include <string>

namespace kxsim {

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char EOT = 0x04;
constexpr char ENQ = 0x05;
constexpr char ACK = 0x06;
constexpr char NAK = 0x15;

// Exclusive-or of every text byte and the ETX (the STX is not included).
unsigned char frameCheckByte(const std::string& text);

// STX, text, ETX, check byte.
std::string buildFrame(const std::string& text);

// Name of a control byte ("ENQ", "ACK", ...), or an empty text for any other byte.
std::string controlName(char byte);

// The bytes shown printably: printable ASCII as is, '\\' and '"' escaped, everything
// else as \xNN.
std::string printable(const std::string& bytes);

// Two upper-case hex digits.
std::string hexByte(unsigned char byte);

}  // namespace kxsim
