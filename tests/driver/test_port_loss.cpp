// The device goes away: the protocol thread ends instead of spinning,
// requests fail with their answers, and the driver can be started afresh.
#include <gtest/gtest.h>

#include <time.h>

#include <thread>

#include "driver/protocol_thread.h"
#include "link_fixture.h"

using namespace drivertest;

namespace {

// CPU time used by all threads of the process together, in seconds: 2 s and 500000000 ns give 2.5.
// Sleeping threads add nothing, so a difference over a sleep shows whether something is spinning.
double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class PortLoss : public LinkTest {
protected:
    // Expects the device's connection to be closed already. It leaves a freshly started driver
    // with a working link behind, so checks made after it see that driver.
    void expectQuietAndRecoverable() {
        // The protocol thread notices the closed port and ends.
        EXPECT_TRUE(eventually([] { return g_bProtocolThreadFinished.load(); }));
        // Measured only after the thread has reported its end. One thread spinning through the 500
        // ms would use about 0.5 s, twice the limit of 0.25 s.
        const double cpuBefore = processCpuSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_LT(processCpuSeconds() - cpuBefore, 0.25)
            << "a thread keeps running on the dead port";

        // The driver is still started at this point, so the answer is the port error with status 9
        // and not the refusal of a driver that was never started. The -1 shows that the call sets
        // the status itself.
        int status = -1;
        EXPECT_EQ(request(req('h'), &status), errorAnswerOf("Port error"));
        EXPECT_EQ(status, 9);
        EXPECT_EQ(request(req('d', {"00000100"}), &status), errorAnswerOf("Port error"));
        EXPECT_EQ(status, 9);

        // The stop is needed although the protocol thread has already ended by itself. The same
        // device then accepts a second connection under the same port name.
        stopDriver();
        std::string answer;
        ASSERT_EQ(startDriver(device.portName(), &answer), 0) << answer;
        ASSERT_TRUE(device.accept());
        deviceReports("a0000000001");
        std::string frame;
        EXPECT_EQ(served(req('h'), &frame).status, 0);
    }
};

}  // namespace

TEST_F(PortLoss, DeviceClosesWhileIdle) {
    deviceReports("a0000000001");
    device.closeConnection();
    expectQuietAndRecoverable();
    EXPECT_NE(DriverEnvironment::instance().driverLog().find(
                  "fnProtocolThread - Comm_Failure_Receive: The port is closed! Preparing to "
                  "terminate protocol "
                  "thread."),
              std::string::npos);
}

TEST_F(PortLoss, DeviceClosesInTheMiddleOfAFrame) {
    deviceReports("a0000000001");
    ASSERT_TRUE(device.writeByte(kENQ));
    ASSERT_EQ(device.readByte(), kACK);
    // The six bytes are STX and "a0000". The line closes before the rest of the frame, so there is
    // nothing complete to deliver.
    ASSERT_TRUE(device.write(frameBytes("a0000777701").substr(0, 6)));
    device.closeConnection();
    expectQuietAndRecoverable();
    for (const std::string& message : Recorder::instance().messages()) {
        EXPECT_EQ(message.find("7777"), std::string::npos) << "a partial frame was delivered";
    }
}

TEST_F(PortLoss, DeviceClosesWhileARequestWaits) {
    deviceReports("a0000000001");
    // The request frame has been served when the line closes, so the caller is waiting for the
    // device's answering message. The loss has to end that wait, or pending.get() would block.
    auto pending = requestAsync(req('g'));
    std::string frame;
    ASSERT_TRUE(device.serveRequest(frame));
    device.closeConnection();
    const RequestResult result = pending.get();
    EXPECT_EQ(result.status, 9);
    EXPECT_EQ(result.answer, errorAnswerOf("Port error"));
}
