// The request texts between the two libraries: every request as the gateway
// builds it, read back field by field as the driver reads it; the fixed offsets
// of every layout; short and odd requests; the frame the driver sends for each
// and which of them move money; the answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "common/device_request.h"

namespace {

const std::string kFS(1, static_cast<char>(FS));

struct RoundTrip {
    const char* what;
    std::string built;                // as the gateway builds it
    std::string bytes;                // what must go to the driver
    std::vector<std::string> fields;  // what the driver must read
    bool hasTransactionId;
    std::string transactionId;
};

TEST(RequestTexts, EveryRequestBuiltIsReadBackFieldByField) {
    const std::string longId = "A" + std::string(2998, 'x') + "Z";
    const std::vector<RoundTrip> cases = {
        {"login",
         loginRequest(7, 3, 9, 5),
         "a" + kFS + "07" + kFS + "03" + kFS + "0905",
         {"07", "03", "0905"},
         false,
         ""},
        {"login at the day's last minute",
         loginRequest(99, 0, 23, 59),
         "a" + kFS + "99" + kFS + "00" + kFS + "2359",
         {"99", "00", "2359"},
         false,
         ""},
        {"logout", logoutRequest(), "b", {}, false, ""},
        {"dispense with id",
         dispenseRequest(1250, "T1"),
         "c" + kFS + "00001250" + kFS + "T1",
         {"00001250"},
         true,
         "T1"},
        {"dispense, empty id",
         dispenseRequest(1250, ""),
         "c" + kFS + "00001250",
         {"00001250"},
         false,
         ""},
        {"dispense, null id",
         dispenseRequest(1250, nullptr),
         "c" + kFS + "00001250",
         {"00001250"},
         false,
         ""},
        {"dispense, long id",
         dispenseRequest(10, longId.c_str()),
         "c" + kFS + "00000010" + kFS + longId,
         {"00000010"},
         true,
         longId},
        {"askPayOut", askPayoutRequest(5), "d" + kFS + "00000005", {"00000005"}, false, ""},
        {"askPayOut of 9 digits keeps the first 8",
         askPayoutRequest(123456789),
         "d" + kFS + "12345678",
         {"12345678"},
         false,
         ""},
        {"change", keyCommandRequest(KEY_CHANGE), "e" + kFS + "1", {"1"}, false, ""},
        {"regretOne", keyCommandRequest(KEY_REGRET_ONE), "e" + kFS + "2", {"2"}, false, ""},
        {"reset", keyCommandRequest(KEY_RESET), "e" + kFS + "3", {"3"}, false, ""},
        {"regretAll", keyCommandRequest(KEY_REGRET_ALL), "e" + kFS + "4", {"4"}, false, ""},
        {"payout",
         payoutRequest(1250, 2000, nullptr),
         "f" + kFS + "00001250" + kFS + "00002000",
         {"00001250", "00002000"},
         false,
         ""},
        {"payout, largest amounts, with id",
         payoutRequest(0, 99999999, "T1"),
         "f" + kFS + "00000000" + kFS + "99999999" + kFS + "T1",
         {"00000000", "99999999"},
         true,
         "T1"},
        {"payout, regret all",
         payoutRequest(0, 0, "regretAll"),
         "f" + kFS + "00000000" + kFS + "00000000" + kFS + "regretAll",
         {"00000000", "00000000"},
         true,
         "regretAll"},
        {"payout, long id",
         payoutRequest(10, 20, longId.c_str()),
         "f" + kFS + "00000010" + kFS + "00000020" + kFS + longId,
         {"00000010", "00000020"},
         true,
         longId},
        {"disablePayin", disablePayinRequest(), "g", {}, false, ""},
        {"enablePayin", enablePayinRequest(), "h", {}, false, ""},
        {"verify",
         verifyRequest("20240305090512345"),
         "x" + kFS + "20240305090512345",
         {"20240305090512345"},
         false,
         ""},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.built, c.bytes);
        const RequestReader reader(c.built);
        const RequestLayout* layout = findRequestLayout(reader.letter());
        ASSERT_NE(layout, nullptr);
        ASSERT_EQ(layout->fieldCount, c.fields.size());
        for (std::size_t i = 0; i < c.fields.size(); ++i) {
            EXPECT_EQ(reader.field(static_cast<REQUESTFIELD>(i)), c.fields[i])
                << layout->fields[i].name;
        }
        EXPECT_EQ(reader.hasTransactionId(), c.hasTransactionId);
        EXPECT_EQ(reader.transactionId(), c.transactionId);
    }
}

// Each field is read at the place that the widths before it give: a text made
// of exactly wide fields reads back whole, and each field's last character is
// its own (a wrong offset would take a separator or a neighbour's character).
TEST(RequestTexts, EveryLayoutReadsItsFieldsAtTheirPlaces) {
    for (const RequestLayout& layout : kRequestLayouts) {
        SCOPED_TRACE(std::string(1, layout.letter));
        std::string text(1, layout.letter);
        std::vector<std::string> fields;
        for (std::size_t i = 0; i < layout.fieldCount; ++i) {
            std::string value(layout.fields[i].width, static_cast<char>('A' + i));
            value.back() = static_cast<char>('a' + i);
            fields.push_back(value);
            text += kFS + value;
        }
        if (layout.transactionId) {
            text += kFS + "id";
        }
        const RequestReader reader(text);
        for (std::size_t i = 0; i < layout.fieldCount; ++i) {
            EXPECT_EQ(reader.field(static_cast<REQUESTFIELD>(i)), fields[i])
                << layout.fields[i].name;
        }
        EXPECT_EQ(reader.field(static_cast<REQUESTFIELD>(layout.fieldCount)), "")
            << "a position past the layout";
        EXPECT_EQ(reader.hasTransactionId(), layout.transactionId);
        EXPECT_EQ(reader.transactionId(), layout.transactionId ? "id" : "");
    }
}

TEST(RequestTexts, ShortAndOddRequestsReadAsTheirPlacesHoldThem) {
    const std::string z1(1, '\0');
    struct Case {
        const char* what;
        std::string text;
        REQUESTFIELD position;
        std::string field;
    };
    const std::vector<Case> cases = {
        // Characters beyond the end of the text read as zero bytes.
        {"amount cut short", "c" + kFS + "123", FIELD_AMOUNT, "123" + std::string(5, '\0')},
        {"letter alone", "f", FIELD_AMOUNT_DEPOSIT, std::string(8, '\0')},
        {"key missing", "e", FIELD_KEY, z1},
        {"challenge cut short", "x" + kFS + "2024", FIELD_CHALLENGE,
         "2024" + std::string(13, '\0')},
        // The separators are not checked: each field is what stands at its place.
        {"no separator", "c12345678", FIELD_AMOUNT, "2345678" + z1},
        {"other separator", "d#00000042", FIELD_AMOUNT, "00000042"},
        {"second amount shifted by a long first one", "f" + kFS + "123456789" + kFS + "00000001",
         FIELD_AMOUNT_DEPOSIT, kFS + "0000000"},
        // A challenge longer than its field is read to its width.
        {"long challenge", "x" + kFS + std::string(37, '7'), FIELD_CHALLENGE, std::string(17, '7')},
        // No layout, no fields.
        {"unknown letter", "z" + kFS + "00000001", FIELD_AMOUNT, ""},
        {"empty text", "", FIELD_AMOUNT, ""},
        {"no field for the letter", "g" + kFS + "1", FIELD_KEY, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RequestReader(c.text).field(c.position), c.field);
    }
}

TEST(RequestTexts, TransactionIdOnlyBehindItsSeparator) {
    struct Case {
        const char* what;
        std::string text;
        bool has;
        std::string id;
    };
    const std::vector<Case> cases = {
        {"payout without id", "f" + kFS + "00000001" + kFS + "00000002", false, ""},
        {"payout, separator and nothing", "f" + kFS + "00000001" + kFS + "00000002" + kFS, true,
         ""},
        {"payout, other character at the separator's place",
         "f" + kFS + "00000001" + kFS + "00000002" + "#T1", false, ""},
        {"payout cut short", "f" + kFS + "0000", false, ""},
        {"dispense with id", "c" + kFS + "00000001" + kFS + "T1", true, "T1"},
        {"ask-payout carries none", "d" + kFS + "00000001" + kFS + "T1", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RequestReader reader(c.text);
        EXPECT_EQ(reader.hasTransactionId(), c.has);
        EXPECT_EQ(reader.transactionId(), c.id);
    }
}

// ---- Frames and money -------------------------------------------------------------

// Every request as the gateway builds it, the text of the frame the driver sends
// for it, and whether it moves money (a money frame goes out at most once per call).
struct FrameCase {
    const char* name;
    std::string request;
    std::string frame;  // the frame's text, without STX, ETX and check byte
    bool money;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

std::string frameCaseName(const testing::TestParamInfo<FrameCase>& info) {
    return info.param.name;
}

const std::vector<FrameCase>& frameCases() {
    static const std::vector<FrameCase> cases = {
        {"Login", loginRequest(7, 3, 9, 5), "A07030905", false},
        {"Logout", logoutRequest(), "B", false},
        {"Dispense", dispenseRequest(1250, nullptr), "C00001250", true},
        {"DispenseWithId", dispenseRequest(1250, "T1"), "C00001250", true},
        {"AskPayout", askPayoutRequest(5), "D00000005", false},
        {"Change", keyCommandRequest(KEY_CHANGE), "E1", true},
        {"RegretOne", keyCommandRequest(KEY_REGRET_ONE), "E2", true},
        {"Reset", keyCommandRequest(KEY_RESET), "E3", false},
        {"RegretAll", keyCommandRequest(KEY_REGRET_ALL), "E4", true},
        {"Payout", payoutRequest(1250, 2000, nullptr), "F0000125000002000", true},
        {"Deposit", payoutRequest(0, 2000, nullptr), "F0000000000002000", true},
        {"RegretAllSum", payoutRequest(0, 0, "regretAll"), "F0000000000000000", true},
        {"DisablePayin", disablePayinRequest(), "G", false},
        {"EnablePayin", enablePayinRequest(), "H", false},
        {"Verify", verifyRequest("20240305090512345"), "X20240305090512345", false},
    };
    return cases;
}

// The frame's bytes after its STX, as sendRequest gets them.
std::vector<unsigned char> frameBytes(const std::string& text) {
    std::vector<unsigned char> bytes(text.begin(), text.end());
    bytes.push_back(ETX);
    bytes.push_back(0);  // the check byte's place
    return bytes;
}

class RequestFrameMoney : public testing::TestWithParam<FrameCase> {};

TEST_P(RequestFrameMoney, CarryMoneyAsTheirRequest) {
    const FrameCase& c = GetParam();
    const RequestReader reader(c.request);
    const RequestLayout* layout = findRequestLayout(reader.letter());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(reader.frameText(), c.frame);
    EXPECT_EQ(c.frame[0], frameLetter(layout->letter));
    EXPECT_EQ(findFrameLayout(c.frame[0]), layout);
    const char key = layout->letter == REQUEST_KEY_COMMAND ? reader.field(FIELD_KEY)[0] : '\0';
    EXPECT_EQ(carriesMoney(*layout, key), c.money);
    EXPECT_EQ(frameCarriesMoney(frameBytes(c.frame).data()), c.money);
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestFrameMoney, testing::ValuesIn(frameCases()), frameCaseName);

// The table above has every request letter and every key: one added without its
// case fails here.
TEST(RequestFrameMoney, EveryLetterAndKeyHasItsCase) {
    for (const RequestLayout& layout : kRequestLayouts) {
        const bool listed =
            std::any_of(frameCases().begin(), frameCases().end(),
                        [&](const FrameCase& c) { return c.request[0] == layout.letter; });
        EXPECT_TRUE(listed) << layout.letter;
    }
#define KX_KEY_CHAR(name, key, money) name,
    const std::vector<char> keys = {KX_KEY_COMMANDS(KX_KEY_CHAR)};
#undef KX_KEY_CHAR
    for (const char key : keys) {
        const bool listed =
            std::any_of(frameCases().begin(), frameCases().end(), [&](const FrameCase& c) {
                return c.request == keyCommandRequest(static_cast<KEYCOMMAND>(key));
            });
        EXPECT_TRUE(listed) << key;
    }
}

// Every pair of first two frame bytes: money exactly for "C" and "F" whatever
// follows, and "E" followed by 1, 2 or 4. A request letter (lower case) is not a
// frame letter, and no other byte moves money.
TEST(RequestFrameMoney, OnlyPayoutsAndMoneyKeysCarryMoney) {
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            const unsigned char text[] = {static_cast<unsigned char>(first),
                                          static_cast<unsigned char>(second), ETX, 0};
            const bool money = first == 'C' || first == 'F' ||
                               (first == 'E' && (second == '1' || second == '2' || second == '4'));
            ASSERT_EQ(frameCarriesMoney(text), money) << first << " " << second;
        }
    }
    // Frames that end early: the ETX (or a zero byte of a short request) in the
    // key's place is no key.
    const unsigned char keyMissing[] = {'E', ETX, 0};
    EXPECT_FALSE(frameCarriesMoney(keyMissing));
    const unsigned char keyZero[] = {'E', 0, ETX, 0};
    EXPECT_FALSE(frameCarriesMoney(keyZero));
    const unsigned char dispenseAlone[] = {'C', ETX, 0};
    EXPECT_TRUE(frameCarriesMoney(dispenseAlone));
}

// Short and odd requests make the frame of what the driver read: the zero bytes
// of missing characters go along, extra characters and the transaction id do not.
TEST(RequestFrameMoney, ShortAndOddRequestsFrameWhatWasRead) {
    const std::string z(1, '\0');
    struct Case {
        const char* what;
        std::string request;
        std::string frame;
    };
    const std::vector<Case> cases = {
        {"amount cut short", "c" + kFS + "123", "C123" + z + z + z + z + z},
        {"key missing", "e", "E" + z},
        {"logout with extra characters", "bx", "B"},
        {"long ask-payout amount", "d" + kFS + "123456789", "D12345678"},
        {"payout with id", "f" + kFS + "00000001" + kFS + "00000002" + kFS + "T1",
         "F0000000100000002"},
        {"unknown letter", "z" + kFS + "1", ""},
        {"empty text", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RequestReader(c.request).frameText(), c.frame);
    }
    // A login's frame carries the clock it is given in place of the request's.
    EXPECT_EQ(RequestReader(loginRequest(7, 3, 9, 5)).frameText(FIELD_CLOCK, "1742"), "A07031742");
}

TEST(RequestTexts, AnswersAndTheirCode) {
    EXPECT_EQ(requestAnswer(REQUEST_PAYOUT, ANSWER_DONE), "f" + kFS + "0");
    EXPECT_EQ(requestAnswer(REQUEST_ASK_PAYOUT, ANSWER_BUSY), "d" + kFS + "1");
    EXPECT_EQ(requestAnswer(REQUEST_ENABLE_PAYIN, ANSWER_ERROR), "h" + kFS + "2");
    EXPECT_EQ(requestAnswer(REQUEST_DISABLE_PAYIN, ANSWER_CLOSED), "g" + kFS + "3");
    EXPECT_EQ(failureAnswer("KX timed out"), "X" + kFS + "KX timed out");

    struct Case {
        std::string answer;
        char code;
    };
    const std::vector<Case> cases = {
        {requestAnswer(REQUEST_LOGIN, ANSWER_DONE), ANSWER_DONE},
        {requestAnswer(REQUEST_LOGIN, ANSWER_BUSY), ANSWER_BUSY},
        {requestAnswer(REQUEST_LOGIN, ANSWER_ERROR), ANSWER_ERROR},
        {requestAnswer(REQUEST_LOGIN, ANSWER_CLOSED), ANSWER_CLOSED},
        {failureAnswer("Port error"), 'P'},
        {"", '\0'},
        {"a", '\0'},
        {"a" + kFS, '\0'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answerCode(c.answer.c_str()), c.code) << c.answer;
    }
    EXPECT_EQ(answerCode(nullptr), '\0');
}

}  // namespace
