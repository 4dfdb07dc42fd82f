/*
 * Takes two white-space separated words from the text and checks the second before std::stoi
 * converts it; failures come back in `problem`, not as exceptions.
 */
#include "clients/command_file.h"

#include <cctype>
#include <sstream>
#include <stdexcept>

LoopCommand parseLoopCommand(const std::string& content) {
    LoopCommand result;
    std::istringstream words(content);
    std::string valueWord;
    words >> result.command >> valueWord;
    if (valueWord.empty()) {
        result.problem = "the value is missing";
        return result;
    }
    // Index of the first digit, past one optional sign: "-7" gives 1, while a lone "-" also gives
    // 1, equals the size and is rejected before indexing.
    std::size_t digitAt = (valueWord[0] == '+' || valueWord[0] == '-') ? 1 : 0;
    if (digitAt >= valueWord.size() ||
        !std::isdigit(static_cast<unsigned char>(valueWord[digitAt]))) {
        result.problem = "the value is not a number";
        return result;
    }
    try {
        result.value = std::stoi(valueWord);
    } catch (const std::out_of_range&) {
        result.problem = "the value is out of range";
    } catch (const std::invalid_argument&) {
        result.problem = "the value is not a number";
    }
    return result;
}
