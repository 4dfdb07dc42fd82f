// The web panel's page, style sheet and script (sim/panel/), built into kxsim so
// that nothing is fetched from elsewhere.
#pragma once

namespace kxsim {

const char* panelPageHtml();
const char* panelStyleCss();
const char* panelScriptJs();

}  // namespace kxsim
