// kxcheck --scan: which of the serial devices that could be the cash device (and which
// TCP endpoints given) answer an enquiry as the cash device does.
//
// Candidates: DIR/ttyS*, DIR/ttyUSB*, DIR/ttyACM* and the names in DIR/serial/by-id,
// where DIR is /dev unless --scan-dir or KXCHECK_SCAN_DIR names another directory (for
// tests, or a chroot). A by-id name that leads to a candidate is shown with it; one that
// leads elsewhere is a candidate of its own. Each is opened and asked once or twice
// (about half a second at most); UARTs that are not fitted are passed over at once.
#pragma once

#include <string>
#include <vector>

#include "utils/kxcheck/check_result.h"
#include "utils/kxcheck/link_probe.h"

namespace kxcheck {

struct ScanEntry {
    std::string name;               // as found (DIR/ttyUSB0, or HOST:PORT)
    std::vector<std::string> byId;  // by-id names leading to it
    PortFacts port;
    LinkFacts link;
    bool noHardware = false;  // a UART name with nothing fitted behind it
};

struct ScanResult {
    std::string directory;
    std::vector<ScanEntry> entries;
    int exitCode = EXIT_NO_PORT;  // 0: at least one answers; 3: some open, none answer
};

// The candidate device names in directory, in a stable order (ttyS2 before ttyS10).
std::vector<ScanEntry> scanCandidates(const std::string& directory);

ScanResult runScan(const std::string& directory, const std::vector<std::string>& extraPorts);

// The overall result: "2 cash devices found", "no cash device found".
std::string scanResultText(const ScanResult& scan);
// The names that answer, by-id names preferred.
std::vector<std::string> answeringPorts(const ScanResult& scan);

std::string scanText(const ScanResult& scan);
std::string scanJson(const ScanResult& scan, const RunFacts& run);

}  // namespace kxcheck
