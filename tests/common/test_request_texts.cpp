// The request texts between the two libraries: every request as the gateway
// builds it, read back field by field as the driver reads it; the fixed offsets
// of every layout; short and odd requests; the answers.
#include <gtest/gtest.h>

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
