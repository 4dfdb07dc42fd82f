/*
 * Reads standard input one character at a time with getchar. readMenuChoice takes just the chosen
 * character and leaves the rest of the line, whose line end the next call skips; readAmount puts
 * back the character that ended the number, so either function can follow the other.
 */
#include "clients/console_input.h"

#include <cctype>
#include <climits>

int readMenuChoice(const std::string& prompt, const std::vector<std::string>& menu) {
    for (;;) {
        std::printf("Choice: %s\n", prompt.c_str());
        for (const std::string& line : menu) {
            std::printf("%s\n", line.c_str());
        }
        int character = std::getchar();
        while (character == '\n' || character == '\r') {
            character = std::getchar();
        }
        if (character == EOF) {
            return EOF;
        }
        for (const std::string& line : menu) {
            // getchar returns bytes as 0 to 255, so the menu character is cast to match even where
            // char is signed.
            if (!line.empty() && static_cast<unsigned char>(line[0]) == character) {
                return character;
            }
        }
        std::puts("Incorrect choice, select again");
    }
}

bool readAmount(const std::string& prompt, int& amount) {
    amount = 0;
    std::printf("%s\n", prompt.c_str());
    int character = std::getchar();
    while (character != EOF && std::isspace(character)) {
        character = std::getchar();
    }
    bool negative = false;
    if (character == '+' || character == '-') {
        negative = character == '-';
        character = std::getchar();
    }
    if (character == EOF) {
        return false;
    }
    if (!std::isdigit(character)) {
        std::ungetc(character, stdin);
        return true;
    }
    long long value = 0;
    bool tooBig = false;
    while (character != EOF && std::isdigit(character)) {
        // Digits beyond the limit are still consumed, or they would be taken as the next input.
        if (!tooBig) {
            value = value * 10 + (character - '0');
            // One above INT_MAX is let through because it may be negative: with 32-bit int,
            // -2147483648 is kept, while 2147483648 fails the check below and leaves 0.
            tooBig = value > static_cast<long long>(INT_MAX) + 1;
        }
        character = std::getchar();
    }
    if (character != EOF) {
        std::ungetc(character, stdin);
    }
    if (negative) {
        value = -value;
    }
    if (!tooBig && value <= INT_MAX && value >= INT_MIN) {
        amount = static_cast<int>(value);
    }
    return true;
}
