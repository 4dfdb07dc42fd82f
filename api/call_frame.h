// The frame every interface function runs around its session operation: the entry
// line, the message check, the argument checks, the initiation check, the result
// line, and the guarantee that nothing is thrown to the cash register.
//
// The forwarded operation writes its text into a frame-owned buffer; the frame
// copies it into the caller's `message` (KX_MESSAGE_CAPACITY characters including
// the terminator), so a text longer than that is cut and never overruns the caller.
#pragma once

#include <atomic>
#include <string>

#include "kxlogics.h"

// True from a successful initKX until a successful exitKX. Atomic because a
// cash-register callback may call exitKX from a delivery thread.
extern std::atomic<bool> g_bInitiated;

// Text of a caller's text argument for the log lines: a null text shows as empty.
std::string kxArgText(const char* text);

class CApiCallFrame {
public:
    // name: the function's name as its log lines show it.
    CApiCallFrame(const char* name, char* message);

    CApiCallFrame(const CApiCallFrame&) = delete;
    CApiCallFrame& operator=(const CApiCallFrame&) = delete;

    // Runs the function's body; anything thrown ends the call with KX_STATUS_ERROR,
    // an error entry and the text "Error".
    template <typename Body>
    short run(Body&& body) noexcept {
        try {
            return body();
        } catch (const std::exception& failure) {
            return unexpectedFailure(failure.what());
        } catch (...) {
            return unexpectedFailure("unknown exception");
        }
    }

    // Step 1: the entry line, a CR2API entry in the interface log.
    void entry(const std::string& entryText) const;

    // Whether the common checks include the initiation check (step 4). Functions
    // that work before initKX, or check initiation their own way, leave it out.
    enum class Initiation { Required, NotChecked };

    // The common checks, steps 2 to 4 in this order: the message check, the
    // function's own argument checks (`arguments`: KX_STATUS_OK to go on, else the
    // refusal it wrote, see refuse), then the initiation check, whose refusal
    // `notInitiated` writes (by default refuseNotInitiated()). KX_STATUS_OK to go
    // on, else the code the call returns.
    template <typename Arguments, typename NotInitiated>
    short admit(Initiation initiation, Arguments&& arguments, NotInitiated&& notInitiated) {
        if (messageMissing()) {
            return KX_STATUS_INPUT_PARAM_ERROR;
        }
        const short refusal = arguments();
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        if (initiation == Initiation::Required && !initiated()) {
            return notInitiated();
        }
        return KX_STATUS_OK;
    }
    template <typename Arguments>
    short admit(Initiation initiation, Arguments&& arguments) {
        return admit(initiation, arguments, [this] { return refuseNotInitiated(); });
    }
    short admit(Initiation initiation = Initiation::Required) {
        return admit(initiation, [] { return static_cast<short>(KX_STATUS_OK); });
    }

    // Step 2: true (after its error entry) when the caller's message is null; the
    // call then returns KX_STATUS_INPUT_PARAM_ERROR.
    bool messageMissing() const;

    // Step 3: a failed argument check. tail starts with " (KX_STATUS_...): ".
    short refuse(short code, const std::string& tail, const char* text) const;

    // Step 3 for a required pointer argument: KX_STATUS_OK when it is set, else the
    // refusal " (KX_STATUS_INPUT_PARAM_ERROR): <name> parameter is null" with `text`.
    short requireArgument(const void* argument, const char* name, const char* text) const;

    // initKX on an initiated library: "<name>: Warning! Returning <code><tail>".
    short warn(short code, const std::string& tail, const char* text) const;

    // Step 4: the initiation check. refuseNotInitiated writes the standard refusal;
    // outputTail, when given, is put between the code name and "Not initiated"
    // (for example "open=0: ").
    static bool initiated();
    short refuseNotInitiated(const std::string& outputTail = std::string()) const;

    // The buffer the forwarded operation writes its text into.
    char* text() { return m_text; }

    // Steps 6 and 7 without an output value in the lines.
    short result(short code);
    // Steps 6 and 7 with "<outputName>=<value>" in the lines. withValueOnOk false
    // leaves the value out of the "Ok!" line.
    short result(short code, const char* outputName, long long value, bool withValueOnOk = true);

private:
    short unexpectedFailure(const char* what) const noexcept;
    void deliverText() const;
    void logOk(const std::string& outputPart) const;
    void logFailed(short code, const std::string& outputPart) const;

    static constexpr int kFrameTextSize = 512;

    const char* m_name;
    char* m_message;
    char m_text[kFrameTextSize];
};
