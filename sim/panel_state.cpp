/*
 * Turns the model, its cash content and the link into one JSON object for the panel. Amounts go
 * out twice, as the raw integer and as text formatted with the model's decimals. Faults kept by
 * the link and those kept by the model end up in one list.
 */
#include "sim/panel_state.h"

#include <string>

#include "utils/kxlog/device_text.h"

namespace kxsim {

// The names are string literals, so callers need not copy or free them. Normal leaves the switch
// instead of returning, so a value outside the named levels also gives "normal".
const char* cashLevelName(CashLevel level) {
    switch (level) {
        case CashLevel::Low:
            return "low";
        case CashLevel::Empty:
            return "empty";
        case CashLevel::High:
            return "high";
        case CashLevel::Normal:
            break;
    }
    return "normal";
}

nlohmann::json describeDeviceState(const DeviceModel& model, const DeviceLink& link,
                                   bool connected) {
    const int decimals = model.config().decimals;
    const int status = model.status();
    nlohmann::json content = nlohmann::json::array();
    const CashContent& cash = model.content();
    for (const Denomination& d : cash.denominations()) {
        content.push_back({{"value", d.value},
                           {"label", kxlog::formatAmount(d.value, decimals)},
                           {"count", d.count},
                           {"low", d.low},
                           {"high", d.high},
                           {"level", cashLevelName(cash.level(d))}});
    }
    // Started as an explicit array so that an empty list gives [] and not null.
    nlohmann::json faults = nlohmann::json::array();
    for (const std::string& fault : link.activeFaults())
        faults.push_back(fault);
    if (model.spoiledVerifications() > 0)
        faults.push_back("badverify " + std::to_string(model.spoiledVerifications()));
    // A negative code means no error, so code 0 is still listed, as "error 0".
    if (model.errorCode() >= 0)
        faults.push_back("error " + std::to_string(model.errorCode()));
    // The status digit is made by adding to '0', so 3 becomes '3'; this holds only for 0 to 9.
    return nlohmann::json{
        {"paidIn", model.paidIn()},
        {"paidInText", kxlog::formatAmount(model.paidIn(), decimals)},
        {"decimals", decimals},
        {"status", status},
        {"statusText", kxlog::statusWords(static_cast<char>('0' + status))},
        {"mode", model.mode()},
        {"modeText", model.mode() == 1 ? "session open" : "session closed"},
        {"sessionOpen", model.mode() == 1},
        {"payin", model.payinEnabled()},
        {"transaction", model.transactionRunning()},
        {"error", model.errorCode() >= 0 ? nlohmann::json(model.errorCode()) : nlohmann::json()},
        {"replay", model.replaying()},
        {"contentTotal", cash.total()},
        {"contentTotalText", kxlog::formatAmount(cash.total(), decimals)},
        {"content", content},
        {"faults", faults},
        {"link",
         {{"connected", connected},
          {"state", linkStateName(link.state())},
          {"queued", link.queued()}}}};
}

}  // namespace kxsim
