// Interface functions that move cash: pay-in control, deposit, payouts, dispense,
// ask-payout, amount due, change, regret and reset.
#include <string>

#include "api/call_frame.h"
#include "common/kxstatus.h"
#include "kxlogics.h"
#include "logic/CKXLogics.h"

namespace {

// The common checks of a function with an amountRest output, which is required.
short admitWithAmountRest(CApiCallFrame& frame, const int* amountRest) {
    // The initiation check comes last, so a null amountRest is reported as a parameter error even
    // on a library that was not initiated. After KX_STATUS_OK the caller may dereference
    // amountRest.
    return frame.admit(CApiCallFrame::Initiation::Required, [&] {
        return frame.requireArgument(amountRest, "amountRest", KX_TEXT_AMOUNTREST_NULL);
    });
}

// A transaction id in double quotes, as the entry lines show it.
std::string quoted(const char* transactId) {
    return "\"" + kxArgText(transactId) + "\"";
}

// The transaction id forwarded: a null id goes on as the empty text.
class CTransactionId {
public:
    // Keeps the caller's pointer without copying, so the id text must stay valid while the object
    // is used.
    explicit CTransactionId(char* transactId) : m_id(transactId) {}
    // For a null id the result points into this object, so the object must outlive the forwarded
    // call; the callers hold it in a named local of the body.
    char* get() { return m_id != nullptr ? m_id : m_empty; }

private:
    char* m_id;
    // Room for the terminator alone: the forwarded operation can read an empty text here but has
    // no space to write an id.
    char m_empty[1] = {'\0'};
};

}  // namespace

extern "C" {

KXLOGICS_API short enablePayinKX(char* message) {
    CApiCallFrame frame("enablePayinKX", message);
    return frame.run([&]() -> short {
        frame.entry("enablePayinKX(message)");
        // Message check and initiation check only, since there are no further arguments. A refusal
        // has already been logged, and its text written when message is set, so the code is
        // returned without going through result().
        const short refusal = frame.admit();
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        // The operation writes into the frame's buffer and returns its code; result() then copies
        // the text to message, logs the outcome and hands the same code back.
        return frame.result(kxLogics.enablePayin(frame.text()));
    });
}

KXLOGICS_API short disablePayinKX(char* message) {
    CApiCallFrame frame("disablePayinKX", message);
    return frame.run([&]() -> short {
        frame.entry("disablePayinKX(message)");
        const short refusal = frame.admit();
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        return frame.result(kxLogics.disablePayin(frame.text()));
    });
}

KXLOGICS_API short depositKX(char* transactId, char* message) {
    CApiCallFrame frame("depositKX", message);
    return frame.run([&]() -> short {
        frame.entry("depositKX(" + quoted(transactId) + ", message)");
        const short refusal = frame.admit();
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        CTransactionId id(transactId);
        // This name is among the money calls, so a timeout or failed send here also makes the
        // frame owe a status event.
        return frame.result(kxLogics.deposit(id.get(), frame.text()));
    });
}

KXLOGICS_API short dispenseKX(int amountDispense, char* transactId, int* amountRest,
                              char* message) {
    CApiCallFrame frame("dispenseKX", message);
    return frame.run([&]() -> short {
        frame.entry("dispenseKX(" + std::to_string(amountDispense) + ", " + quoted(transactId) +
                    ", amountRest, message)");
        const short refusal = admitWithAmountRest(frame, amountRest);
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        CTransactionId id(transactId);
        const short code = kxLogics.dispense(amountDispense, id.get(), *amountRest, frame.text());
        // The last argument keeps the rest out of the success line: with a rest of 250 a failed
        // call logs "amountRest=250: " before the message, while a successful one logs the message
        // alone.
        return frame.result(code, "amountRest", *amountRest, false);
    });
}

KXLOGICS_API short askPayoutKX(int amountAskPay, char* message) {
    CApiCallFrame frame("askPayoutKX", message);
    return frame.run([&]() -> short {
        frame.entry("askPayoutKX(" + std::to_string(amountAskPay) + ", message)");
        const short refusal = frame.admit();
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        // Unlike the payouts, asking is not listed as a money call, so a timeout here leaves no
        // status event owed.
        return frame.result(kxLogics.askPayout(amountAskPay, frame.text()));
    });
}

KXLOGICS_API short askPayout2KX(int amountAskPay, int* amountRest, char* message) {
    CApiCallFrame frame("askPayout2KX", message);
    return frame.run([&]() -> short {
        frame.entry("askPayout2KX(" + std::to_string(amountAskPay) + ", amountRest, message)");
        const short refusal = admitWithAmountRest(frame, amountRest);
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        // The rest argument picks the other askPayout overload, the one askPayoutKX does not use.
        const short code = kxLogics.askPayout(amountAskPay, *amountRest, frame.text());
        // The value is logged on success too: a rest of 250 gives "amountRest=250: " between the
        // code name and the message text.
        return frame.result(code, "amountRest", *amountRest);
    });
}

KXLOGICS_API short payoutKX(int amountDispense, int amountDeposit, char* transactId,
                            char* message) {
    CApiCallFrame frame("payoutKX", message);
    return frame.run([&]() -> short {
        frame.entry("payoutKX(" + std::to_string(amountDispense) + ", " +
                    std::to_string(amountDeposit) + ", " + quoted(transactId) + ", message)");
        // Neither amount is checked here; zero and negative values go on to the session object as
        // given.
        const short refusal = frame.admit();
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        CTransactionId id(transactId);
        return frame.result(kxLogics.payout(amountDispense, amountDeposit, id.get(), frame.text()));
    });
}

KXLOGICS_API short payout2KX(int amountDispense, int amountDeposit, char* transactId,
                             int* amountRest, char* message) {
    CApiCallFrame frame("payout2KX", message);
    return frame.run([&]() -> short {
        frame.entry("payout2KX(" + std::to_string(amountDispense) + ", " +
                    std::to_string(amountDeposit) + ", " + quoted(transactId) +
                    ", amountRest, message)");
        const short refusal = admitWithAmountRest(frame, amountRest);
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        CTransactionId id(transactId);
        // The code is kept in a local so that the forwarded call has finished before *amountRest
        // is read for the log line; as two arguments of one call their order would be unspecified.
        const short code =
            kxLogics.payout(amountDispense, amountDeposit, id.get(), *amountRest, frame.text());
        return frame.result(code, "amountRest", *amountRest);
    });
}

KXLOGICS_API short amountDueKX(int amountDue, char* transactId, int* amountRest, char* message) {
    CApiCallFrame frame("amountDueKX", message);
    return frame.run([&]() -> short {
        frame.entry("amountDueKX(" + std::to_string(amountDue) + ", " + quoted(transactId) +
                    ", amountRest, message)");
        const short refusal = admitWithAmountRest(frame, amountRest);
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        CTransactionId id(transactId);
        const short code = kxLogics.amountDue(amountDue, id.get(), *amountRest, frame.text());
        return frame.result(code, "amountRest", *amountRest);
    });
}

KXLOGICS_API short changeKX(char* message) {
    CApiCallFrame frame("changeKX", message);
    return frame.run([&]() -> short {
        frame.entry("changeKX(message)");
        const short refusal = frame.admit();
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        return frame.result(kxLogics.change(frame.text()));
    });
}

KXLOGICS_API short regretKX(short regretType, char* message) {
    CApiCallFrame frame("regretKX", message);
    return frame.run([&]() -> short {
        frame.entry("regretKX(" + std::to_string(regretType) + ", message)");
        const short refusal = frame.admit();
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        // No range check on regretType takes place here; any short is forwarded.
        return frame.result(kxLogics.regret(regretType, frame.text()));
    });
}

KXLOGICS_API short resetKX(char* message) {
    CApiCallFrame frame("resetKX", message);
    return frame.run([&]() -> short {
        frame.entry("resetKX(message)");
        const short refusal = frame.admit();
        if (refusal != KX_STATUS_OK) {
            return refusal;
        }
        // resetKX is not among the money calls, so an unknown result is logged as a failure
        // without owing a status event.
        return frame.result(kxLogics.reset(frame.text()));
    });
}

}  // extern "C"
