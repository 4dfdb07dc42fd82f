// Requests: frames sent, answers, refusals, and the start-up guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <ctime>

#include "driver/wirello_api.h"
#include "link_fixture.h"
#include "support/case_names.h"

using namespace drivertest;

namespace {

std::string clockNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[8] = "";
    std::strftime(text, sizeof(text), "%H%M", &local);
    return text;
}

struct LetterCase {
    std::string request;
    std::string frame;
    bool waits;
};

// A request in test output: its fields apart by blanks instead of the separator.
std::string shownRequest(std::string request) {
    std::replace(request.begin(), request.end(), '\x1c', ' ');
    return request;
}

void PrintTo(const LetterCase& c, std::ostream* os) {
    *os << shownRequest(c.request) << " sends " << c.frame;
}

class RequestFrames : public LinkTest, public ::testing::WithParamInterface<LetterCase> {};

}  // namespace

TEST_P(RequestFrames, FrameAnswerAndWaiting) {
    deviceReports("a0000000001");  // open and ready: nothing is refused
    const LetterCase& c = GetParam();
    auto pending = requestAsync(c.request);
    std::string frame;
    ASSERT_TRUE(device.serveRequest(frame));
    EXPECT_EQ(frame, c.frame);
    if (c.waits) {
        // Still waiting for the device's message.
        EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        ASSERT_TRUE(device.sendMessage("a0000000001"));
    }
    const RequestResult result = pending.get();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.answer, answerOf(c.request[0], '0'));
}

INSTANTIATE_TEST_SUITE_P(
    Letters, RequestFrames,
    ::testing::Values(LetterCase{req('b'), "B", false},
                      LetterCase{req('c', {"00001500", "extra"}), "C00001500", true},
                      LetterCase{req('d', {"00002500"}), "D00002500", true},
                      LetterCase{req('e', {"1"}), "E1", true},
                      LetterCase{req('f', {"00001000", "00000500"}), "F0000100000000500", true},
                      LetterCase{req('f', {"00001000", "00000500", "T-42"}), "F0000100000000500",
                                 true},
                      LetterCase{req('g'), "G", true}, LetterCase{req('h'), "H", false},
                      LetterCase{req('x', {"20261220120000123"}), "X20261220120000123", true}),
    kxtest::PrintedCaseName());

TEST_F(LinkTest, LoginCarriesTheDriversClock) {
    const std::string before = clockNow();
    std::string frame;
    const RequestResult result = served(req('a', {"07", "42", "9999"}), &frame, "a0000000001");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.answer, answerOf('a', '0'));
    ASSERT_EQ(frame.size(), 9u);
    EXPECT_EQ(frame.substr(0, 5), "A0742");
    const std::string clock = frame.substr(5);
    EXPECT_TRUE(clock == before || clock == clockNow()) << clock;
}

TEST_F(LinkTest, KeyCommandDoesNotWaitWhileClosed) {
    deviceReports("a0000000000");
    std::string frame;
    const RequestResult result = served(req('e', {"2"}), &frame);
    EXPECT_EQ(frame, "E2");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.answer, answerOf('e', '0'));
}

TEST_F(LinkTest, ShortFieldsLeaveZeroBytes) {
    deviceReports("a0000000001");
    std::string frame;
    served(req('d', {"12"}), &frame, "c0000000001");
    EXPECT_EQ(frame, std::string("D12") + std::string(6, '\0'));
}

namespace {

struct Refusal {
    std::string status;  // message the device reported first
    std::string request;
    bool sent;  // false: refused with `digit` and `code`
    char digit;
    int code;
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.status << " then " << shownRequest(c.request);
}

class RefusalTable : public LinkTest, public ::testing::WithParamInterface<Refusal> {};

}  // namespace

TEST_P(RefusalTable, RefusedOrSent) {
    const Refusal& c = GetParam();
    deviceReports(c.status);
    if (c.sent) {
        auto pending = requestAsync(c.request);
        std::string frame;
        ASSERT_TRUE(device.serveRequest(frame));
        EXPECT_EQ(frame[0], static_cast<char>(std::toupper(c.request[0])));
        device.sendMessage(c.status);
        EXPECT_EQ(pending.get().status, 0);
    } else {
        int status = -1;
        EXPECT_EQ(request(c.request, &status), answerOf(c.request[0], c.digit));
        EXPECT_EQ(status, c.code);
        EXPECT_EQ(device.readByte(50), -1) << "the device must not be contacted";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RefusalTable,
                         ::testing::Values(
                             // busy
                             Refusal{"a0000000011", req('d', {"00000100"}), false, '1', 1},
                             Refusal{"a0000000011", req('b'), false, '1', 1},
                             Refusal{"a0000000011", req('h'), false, '1', 1},
                             Refusal{"a0000000011", req('a', {"01", "02", "1200"}), true, 0, 0},
                             Refusal{"a0000000011", req('x', {"12345678901234567"}), true, 0, 0},
                             // errors
                             Refusal{"a0000000021", req('e', {"1"}), false, '2', 2},
                             Refusal{"a0000000021", req('g'), false, '2', 2},
                             Refusal{"a0000000021", req('e', {"3"}), true, 0, 0},
                             Refusal{"a0000000021", req('b'), true, 0, 0},
                             // closed
                             Refusal{"a0000000000", req('h'), false, '3', 5},
                             Refusal{"a0000000000", req('f', {"00000100", "00000000"}), false, '3',
                                     5},
                             Refusal{"a0000000000", req('c', {"00000100"}), false, '3', 5},
                             Refusal{"a0000000030", req('e', {"4"}), true, 0, 0},
                             // a "b" message carries status and mode too
                             Refusal{"b0000000011CASH", req('g'), false, '1', 1}),
                         kxtest::PrintedCaseName());

TEST_F(LinkTest, LogoutWhileBusyOnlyWithSettingOne) {
    stopDriver();
    startWith("[Operation]\nLostConnectionTimeout=0\nAllowLogoutWhileBusy=2\n");
    deviceReports("a0000000011");
    int status = -1;
    EXPECT_EQ(request(req('b'), &status), answerOf('b', '1'));
    EXPECT_EQ(status, 1);
    stopDriver();

    startWith("[Operation]\nLostConnectionTimeout=0\nAllowLogoutWhileBusy=1\n");
    deviceReports("a0000000011");
    std::string frame;
    EXPECT_EQ(served(req('b'), &frame).status, 0);
    EXPECT_EQ(frame, "B");
}

TEST_F(LinkTest, VerificationReplyDoesNotSetStatusOrMode) {
    deviceReports("a0000000001");
    // Scramble characters "1" and "0" at the status and mode positions must
    // not read as busy and closed.
    const RequestResult verify =
        served(req('x', {"12345678901234567"}), nullptr, "x12345678102ABCDEF");
    EXPECT_EQ(verify.status, 0);
    EXPECT_EQ(KX_Status.load(), '0');
    EXPECT_EQ(KX_Mode.load(), '1');
    std::string frame;
    EXPECT_EQ(served(req('h'), &frame).status, 0);
}

TEST_F(LinkTest, UnknownLettersAreRefusedWithoutContact) {
    for (const char* text : {"i", "z", "A", ""}) {
        char ans[64] = "";
        std::string copy = text;
        kx_002(copy.data(), ans);
        EXPECT_EQ(std::string(ans), errorAnswerOf("Unknown command")) << text;
    }
    int status = -1;
    request("q", &status);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(device.readByte(50), -1);
}

TEST_F(LinkTest, SecondInitializeIsRefused) {
    std::string answer;
    EXPECT_EQ(startDriver(device.portName(), &answer), 2);
    EXPECT_EQ(answer, "Memory already allocated");
    // The running driver is untouched.
    deviceReports("a0000000001");
    std::string frame;
    EXPECT_EQ(served(req('h'), &frame).status, 0);
}

TEST_F(LinkTest, WaitingRequestTimesOutWithoutDeviceMessage) {
    deviceReports("a0000000001");
    const RequestResult result = served(req('g'), nullptr);
    EXPECT_EQ(result.status, 6);
    EXPECT_EQ(result.answer, errorAnswerOf("KX timed out"));
    // Logged as an error: the wait's own time limit or the receiver's idle
    // limit, whichever came first.
    EXPECT_NE(DriverEnvironment::instance().driverLog().find(" !! CProtocol::waitReceiveStatus: "),
              std::string::npos);
}

TEST(NotStarted, RequestsAndStopAnswerNotInitiated) {
    DriverEnvironment::instance();
    int status = -1;
    EXPECT_EQ(request(req('h'), &status), errorAnswerOf("Not initiated"));
    EXPECT_EQ(status, 2);
    kx_dini();
    EXPECT_NE(DriverEnvironment::instance().driverLog().find("theProtocol.exit failed"),
              std::string::npos);
}

TEST(Started, BothInitiatesWorkAndReportZero) {
    FakeDevice device;
    DriverEnvironment::instance();
    char ans[64] = "";
    std::string name = device.portName();
    kx_initiate(&Recorder::callback, name.data(), ans);
    EXPECT_STREQ(ans, "Done");
    EXPECT_TRUE(device.accept());
    kx_dini();
    short result = -1;
    kx_initiate2(&Recorder::callback, name.data(), ans, &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(device.accept());
    kx_dini();
}
