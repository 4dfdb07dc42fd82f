// The log line of a delivery thread that could not be started.
#include "driver/thread_start_failure.h"

#include <cerrno>

namespace kxdelivery {

// Builds the text in two steps: a first sentence with the ring position and error number, then an
// explanation if the switch knows the number. It only formats, and takes the error as a parameter
// because pthread_create returns its error number instead of setting errno.
std::string threadStartFailureText(int index, int error) {
    std::string text = "C_FuncDispatcher: pthread_create (index " + std::to_string(index) +
                       ") returned error code: " + std::to_string(error) + ".";
    const char* explanation = nullptr;
    switch (error) {
        case EPERM:
            explanation =
                " = EPERM, i.e. The caller does not have appropriate permission to set the "
                "required "
                "scheduling parameters or scheduling policy.";
            break;
        case EAGAIN:
            explanation =
                " = EAGAIN, i.e. The system lacked the necessary resources to create another "
                "thread, or the "
                "system-imposed limit on the total number of threads in a process "
                "{PTHREAD_THREADS_MAX} "
                "would be exceeded.";
            break;
        case ENOMEM:
            explanation =
                " = ENOMEM, i.e. The system lacked the necessary kernel memory to create another "
                "thread.";
            break;
        case EINVAL:
            explanation =
                " = EINVAL, i.e. The value specified by attr (second parameter) is invalid.";
            break;
        // An unlisted number leaves explanation null, so the text ends after the first sentence.
        default:
            break;
    }
    if (explanation) {
        // Each explanation starts with " = ", so the number must come directly before it: ENOMEM,
        // 12 on Linux, gives " 12 = ENOMEM, i.e. ...".
        text += " " + std::to_string(error) + explanation;
    }
    return text;
}

}  // namespace kxdelivery
