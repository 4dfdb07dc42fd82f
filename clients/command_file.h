// The command file of the scripted loop client: a command word, white space and a
// decimal value; anything after the second word is ignored.
#pragma once

#include <string>

struct LoopCommand {
    std::string command;  // the first word, empty when the file is empty
    int value = 0;        // the second word, read as std::stoi reads it
    std::string problem;  // why the file is rejected; empty when it is usable
};

// Splits the file's text. The value must be present and start (after an optional
// sign) with a digit; digits after which reading stops are fine ("15x" is 15). A value
// that is missing, not a number or outside the range of int sets `problem`.
LoopCommand parseLoopCommand(const std::string& content);
