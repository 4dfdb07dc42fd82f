// The driver library's four exported entry points.
#include <string>

#include "common/kx_export.h"
#include "driver/CWirello.h"
#include "driver/KXLogg.h"
#include "driver/wirello_api.h"

namespace {

std::string portText(const char* CommPort) { return CommPort ? CommPort : ""; }

} // namespace

extern "C" {

KX_EXPORT void kx_initiate(callbfunc_type func, char* CommPort, char* Ans)
{
    KXLogg::LogMessage("Wirello kx_initiate(): CommPort = \"" + portText(CommPort) +
                           "\". Calling theWirello.kx_initiate()",
                       CAPI2COM, KXLOG);
    theWirello.kx_initiate(func, CommPort, Ans);
}

KX_EXPORT void kx_initiate2(callbfunc_type func, char* CommPort, char* Ans, short* Result)
{
    KXLogg::LogMessage("Wirello kx_initiate2(): CommPort = \"" + portText(CommPort) +
                           "\". Calling theWirello.kx_initiate()",
                       CAPI2COM, KXLOG);
    const int status = theWirello.kx_initiate(func, CommPort, Ans);
    if (Result) {
        *Result = static_cast<short>(status);
    }
}

KX_EXPORT void kx_002(char* Req, char* Ans)
{
    KXLogg::LogMessage("Wirello kx_002(): Req = \"" + portText(Req) + "\". Calling theWirello.kx_002()", CAPI2COM,
                       KXLOG);
    theWirello.kx_002(Req, Ans);
}

KX_EXPORT void kx_dini()
{
    KXLogg::LogMessage("Wirello kx_dini(): calling theWirello.kx_dini()", CAPI2COM, KXLOG);
    theWirello.kx_dini();
}

}  // extern "C"
