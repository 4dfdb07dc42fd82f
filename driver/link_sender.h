// Sending one request frame (CProtocol::sendRequest, link_sender.cpp): its
// states, its bound and its results.
#pragma once

#include <chrono>

// Send states of CProtocol::sendRequest.
enum SendState {
    Too_Many_Resends = 0,
    Send_Command = 1,
    Comm_Failure_Send = 2,
    Wait_for_EOT_or_TIME = 3,
    Wait_for_ACK_after_ENQ = 4,
    Wait_for_ACK_after_data = 5
};

// Longest one request may keep the port (sendRequest ends itself after it):
// 15 enquiry cycles of at most about 1.3 s each, with margin.
inline constexpr std::chrono::milliseconds kSenderLimit{25000};

// sendRequest's result for a money request whose frame went out but whose
// acknowledgement never came: the device may have taken it, so it is not
// written again; the caller asks the device's own messages.
inline constexpr int kSentNotConfirmed = 2;
// sendRequest's result when the device's ENQ met the enquiry and the request,
// which asked for it, gives the device the line first (nothing was sent).
inline constexpr int kDeviceSendsFirst = 3;
// sendRequest's result for a money request whose frame went out and was
// answered by the device's own ENQ in place of the ACK: the device did not
// confirm it and has a message of its own first (it turned busy by itself).
// The frame is not sent again.
inline constexpr int kSentDeviceSpokeFirst = 4;
