// Menu choices and amounts read from standard input by the menu client.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Shows "Choice: <prompt>" and the menu lines, then reads one character, skipping line
// ends. A character that starts no menu line gives "Incorrect choice, select again"
// and the menu again. Returns the character, or EOF when standard input has ended.
int readMenuChoice(const std::string& prompt, const std::vector<std::string>& menu);

// Shows the prompt on a line of its own and reads one decimal integer (white space
// first, an optional sign, digits) into amount. Input that is not a number gives 0 and
// stays unread; a number outside the range of int gives 0 as well. Returns false,
// with amount 0, when standard input ends before a number or other text arrives.
bool readAmount(const std::string& prompt, int& amount);
