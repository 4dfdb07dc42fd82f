// The library's two long-lived objects, defined together so that their order is
// fixed whatever the link order: the gateway is constructed first and destroyed
// last. The session object's destructor still reaches the driver (it ends a
// session left initiated) and writes its unload lines before the gateway's
// destructor closes the log files.
#include "gateway/CWirello.h"
#include "logic/CKXLogics.h"

CWirello wirello;
CKXLogics kxLogics;
