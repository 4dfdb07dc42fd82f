// The interface calls that the menu client (tools) and the scripted client (kx_loop)
// make for one command key, each followed by its result line on standard output.
#pragma once

#include <atomic>
#include <string>

#include "clients/kxlogics_api.h"

// Carries out the call of one key and prints its result line:
//   a loginKX(25, 32)           b logoutKX               d askPayout2KX(amount)
//   1 changeKX                  2 regretKX(0) (last)     3 regretKX(1) (all)
//   4 resetKX                   f payout2KX(amount, payedIn)
//   g isOpenKX                  h amountDueKX(amount)    i infoKX
//   j enablePayinKX             k disablePayinKX         l depositKX
//   m dispenseKX(amount)
// payedIn is read just before payout2KX. messageText is set to the call's message text.
// Returns false, calling nothing, for any other key.
bool runInterfaceCall(const KXLogicsApi& api, char key, int amount, const std::atomic<int>& payedIn,
                      std::string& messageText);
