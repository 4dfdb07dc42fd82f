// Interface functions that start and end the session and change its settings.
#include <string>

#include "api/call_frame.h"
#include "common/kxstatus.h"
#include "common/settings_string.h"
#include "common/text_buffer.h"
#include "kxlogics.h"
#include "logic/CKXLogics.h"

extern "C" {

KXLOGICS_API short initKX(char* portSettings, char* initSettings, char* message) {
    CApiCallFrame frame("initKX", message);
    return frame.run([&]() -> short {
        // Logged before any check, so both texts go through kxArgText, which turns null into an
        // empty text.
        frame.entry("initKX(" + kxArgText(portSettings) + ", " + kxArgText(initSettings) +
                    ", message)");
        // An initiated library is not refused but warned, after the port checks.
        const short refusal = frame.admit(CApiCallFrame::Initiation::NotChecked, [&]() -> short {
            if (portSettings == nullptr) {
                return frame.refuse(KX_STATUS_INPUT_PARAM_ERROR,
                                    " (KX_STATUS_INPUT_PARAM_ERROR): portSettings is null",
                                    KX_TEXT_PORTSETTINGS_EMPTY);
            }
            // Reads the first character, so it has to follow the null check. Both cases give the
            // caller the same text and differ only in the log.
            if (portSettings[0] == '\0') {
                return frame.refuse(KX_STATUS_INPUT_PARAM_ERROR,
                                    " (KX_STATUS_INPUT_PARAM_ERROR): portSettings is empty",
                                    KX_TEXT_PORTSETTINGS_EMPTY);
            }
            // Comes after the port checks: on an initiated library a null portSettings yields the
            // parameter error, not the warning. The warning code also stops admit(), so the
            // running session is not initialised a second time.
            if (CApiCallFrame::initiated()) {
                return frame.warn(KX_STATUS_WARNING, " (KX_STATUS_WARNING): Already initiated",
                                  KX_TEXT_ALREADY_INITIATED);
            }
            return KX_STATUS_OK;
        });
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }

        std::string diagnostic;
        // The type is compared exactly below; any other result falls into the last branch and is
        // reported as invalid settings.
        const std::string portType = getSettingsTag("Type:", portSettings, diagnostic);
        short code = KX_STATUS_OK;
        if (portType == "RS232") {
            // A TCP port is given with the type RS232 too: the driver tells the two
            // apart by the port name.
            code = kxLogics.init(portSettings, initSettings, frame.text());
        } else if (portType == "USB" || portType == "CAN") {
            // These refusals write to the frame's buffer rather than to message, because result()
            // below overwrites message with that buffer.
            code = KX_STATUS_ERROR;
            kxSetMessage(frame.text(), KX_TEXT_PORT_TYPE_NOT_IMPLEMENTED);
        } else {
            code = KX_STATUS_INPUT_PARAM_ERROR;
            kxSetMessage(frame.text(), KX_TEXT_PORTSETTINGS_INVALID);
        }
        // A failed init leaves the flag clear, so the next initKX is attempted rather than
        // answered with the warning.
        if (code == KX_STATUS_OK) {
            g_bInitiated = true;
        }
        return frame.result(code);
    });
}

KXLOGICS_API short changeSettingsKX(char* initSettings, short durationType, char* message) {
    CApiCallFrame frame("changeSettingsKX", message);
    return frame.run([&]() -> short {
        frame.entry("changeSettingsKX(" + kxArgText(initSettings) + ", " +
                    std::to_string(durationType) + ", message)");
        // Settings may be changed whether the library is initiated or not.
        const short refusal = frame.admit(CApiCallFrame::Initiation::NotChecked, [&]() -> short {
            // Checked before initSettings, so with durationType 2 and an empty text the caller
            // hears only about the duration type.
            if (durationType != 0 && durationType != 1) {
                return frame.refuse(KX_STATUS_INPUT_PARAM_ERROR,
                                    " (KX_STATUS_INPUT_PARAM_ERROR): Unknown durationType",
                                    KX_TEXT_UNKNOWN_DURATIONTYPE);
            }
            // The null test stands first so that the first character is read only from a real
            // text.
            if (initSettings == nullptr || initSettings[0] == '\0') {
                return frame.refuse(KX_STATUS_INPUT_PARAM_ERROR,
                                    " (KX_STATUS_INPUT_PARAM_ERROR): initSettings is empty",
                                    KX_TEXT_INITSETTINGS_EMPTY);
            }
            return KX_STATUS_OK;
        });
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        return frame.result(kxLogics.changeSettings(initSettings, durationType, frame.text()));
    });
}

KXLOGICS_API short exitKX(char* message) {
    CApiCallFrame frame("exitKX", message);
    return frame.run([&]() -> short {
        frame.entry("exitKX(message)");
        const short refusal = frame.admit();
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        const short code = kxLogics.exit(frame.text());
        // The flag drops only after exit has succeeded; on any other code the library still counts
        // as initiated and exitKX can be called again.
        if (code == KX_STATUS_OK) {
            g_bInitiated = false;
        }
        return frame.result(code);
    });
}

}  // extern "C"
