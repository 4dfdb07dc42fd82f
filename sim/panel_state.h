// The device as the web panel shows it and GET /api/state returns it: amount paid
// in, status and mode (numbers and words), pay-in, session, error, the cash content
// with each denomination's level, the link and the faults in force. Built on the
// simulator's thread from the model and the link.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/device_link.h"
#include "sim/device_model.h"

namespace kxsim {

nlohmann::json describeDeviceState(const DeviceModel& model, const DeviceLink& link,
                                   bool connected);

const char* cashLevelName(CashLevel level);

}  // namespace kxsim
