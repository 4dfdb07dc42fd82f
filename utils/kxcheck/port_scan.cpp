/*
 * Finds the serial devices worth asking, probes them one after another and reports which answer as
 * a cash device. Candidates come from the directory, with the by-id links merged into the devices
 * they lead to; ports from the command line are added after them. runScan fills the port and link
 * facts of the entries and derives the exit code. The text and JSON output read that finished
 * result and touch no port again.
 */
#include "utils/kxcheck/port_scan.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <map>

#include "utils/kxcheck/check_report.h"
#include "utils/kxcheck/json_text.h"
#include "utils/kxcheck/port_target.h"

namespace kxcheck {

namespace {

const char* const kPrefixes[] = {"ttyS", "ttyUSB", "ttyACM"};

std::vector<std::string> listDirectory(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    // A directory that cannot be opened counts as empty, since serial/by-id need not exist. The
    // names come in no set order, so scanCandidates sorts them.
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}

// "ttyUSB10" -> ("ttyUSB", 10); a name without a number at the end gets -1.
bool numberedName(const std::string& name, const std::string& prefix, long& number) {
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) {
        return false;
    }
    const std::string rest = name.substr(prefix.size());
    // Just digits may follow the prefix: "ttyUSB10" gives 10, "ttyUSBx" is refused. The limit of
    // six digits also keeps stol from overflowing and throwing.
    if (rest.find_first_not_of("0123456789") != std::string::npos || rest.size() > 6) {
        return false;
    }
    number = std::stol(rest);
    return true;
}

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    // Follows links to the real device, so two names for it compare equal. A path that cannot be
    // resolved stands for itself.
    if (realpath(path.c_str(), buffer) == nullptr) {
        return path;
    }
    return buffer;
}

std::string joinNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

}  // namespace

std::vector<ScanEntry> scanCandidates(const std::string& directory) {
    std::vector<ScanEntry> entries;
    const std::vector<std::string> names = listDirectory(directory);
    for (const char* prefix : kPrefixes) {
        std::vector<std::pair<long, std::string>> found;
        for (const std::string& name : names) {
            long number = 0;
            if (numberedName(name, prefix, number)) {
                found.emplace_back(number, name);
            }
        }
        // Pairs sort by number first, so ttyS2 comes before ttyS10, which sorting by name would
        // reverse.
        std::sort(found.begin(), found.end());
        for (const auto& item : found) {
            ScanEntry entry;
            entry.name = directory + "/" + item.second;
            entries.push_back(entry);
        }
    }
    const std::string byIdDirectory = directory + "/serial/by-id";
    std::vector<std::string> byId = listDirectory(byIdDirectory);
    std::sort(byId.begin(), byId.end());
    // Real path to index in entries. Indexes stay valid while the vector grows in the loop below;
    // pointers to its elements might not.
    std::map<std::string, std::size_t> byTarget;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        byTarget[resolved(entries[i].name)] = i;
    }
    for (const std::string& name : byId) {
        const std::string path = byIdDirectory + "/" + name;
        const auto known = byTarget.find(resolved(path));
        // A link to ttyUSB0 becomes a further name of that entry, not a second candidate.
        if (known != byTarget.end()) {
            entries[known->second].byId.push_back(path);
            continue;
        }
        ScanEntry entry;
        entry.name = path;
        // Must run before the push_back: the size is then the index the new entry will get. A
        // second link to the same device finds this entry and joins it.
        byTarget[resolved(path)] = entries.size();
        entries.push_back(entry);
    }
    return entries;
}

ScanResult runScan(const std::string& directory, const std::vector<std::string>& extraPorts) {
    ScanResult scan;
    scan.directory = directory;
    scan.entries = scanCandidates(directory);
    for (const std::string& name : extraPorts) {
        ScanEntry entry;
        entry.name = name;
        scan.entries.push_back(entry);
    }
    ProbeLimits limits;
    // Shorter than in a single check, since silent ports add up: two waits of 250 ms and one pause
    // of 100 ms make about 600 ms for a port that opens and stays silent.
    limits.connectMs = 1000;
    limits.enquiries = 2;
    bool anyOpened = false;
    bool anyAnswered = false;
    for (ScanEntry& entry : scan.entries) {
        const PortTarget target = targetForName(entry.name);
        // Local to the loop body, so its destructor closes the port and restores the line settings
        // before the next port is opened, also after a continue.
        LinkProbe probe;
        if (!probe.open(target, limits, entry.port)) {
            continue;
        }
        // The open can succeed with no UART behind the name. Such a port is not asked and does not
        // count as opened, so a scan that finds nothing else ends with EXIT_NO_PORT.
        if (probe.serialHardwareMissing()) {
            entry.noHardware = true;
            continue;
        }
        anyOpened = true;
        probe.checkLink(limits, entry.link);
        anyAnswered = anyAnswered || entry.link.answered;
    }
    scan.exitCode = anyAnswered ? EXIT_OK : (anyOpened ? EXIT_NO_ANSWER : EXIT_NO_PORT);
    return scan;
}

std::vector<std::string> answeringPorts(const ScanResult& scan) {
    std::vector<std::string> answering;
    for (const ScanEntry& entry : scan.entries) {
        if (!entry.noHardware && entry.port.opened && entry.link.answered) {
            // A by-id name is preferred because it follows the device, while a ttyUSB number can
            // change when the device is plugged in again.
            answering.push_back(entry.byId.empty() ? entry.name : entry.byId.front());
        }
    }
    return answering;
}

std::string scanResultText(const ScanResult& scan) {
    const std::size_t found = answeringPorts(scan).size();
    if (found == 0) {
        return "no cash device found";
    }
    return std::to_string(found) + " cash device" + (found == 1 ? "" : "s") + " found";
}

std::string scanText(const ScanResult& scan) {
    std::string text = "scanning " + scan.directory + " (ttyS*, ttyUSB*, ttyACM*, serial/by-id)";
    text += "\n";
    std::vector<std::string> unfitted;
    std::vector<std::string> answering;
    for (const ScanEntry& entry : scan.entries) {
        const std::string name =
            entry.name + (entry.byId.empty() ? "" : " (" + joinNames(entry.byId) + ")");
        // Tested before port.opened, because a port without hardware did open and would otherwise
        // be listed as one where nothing answers.
        if (entry.noHardware) {
            unfitted.push_back(entry.name);
            continue;
        }
        if (!entry.port.opened) {
            std::string line = "[FAIL] " + name + ": " + entry.port.error;
            if (entry.port.permissionDenied) {
                line += "; " + entry.port.hint;
            }
            text += line + "\n";
        } else if (entry.link.answered) {
            text += "[ ok ] " + name + ": a cash device answers (enquiry acknowledged in " +
                    roundTripText(entry.link) + ")\n";
            answering.push_back(entry.byId.empty() ? entry.name : entry.byId.front());
        } else {
            text += "[info] " + name + ": opens, nothing answers" +
                    (entry.link.deviceEnquired ? " (something sends enquiries)" : "") + "\n";
        }
    }
    if (!unfitted.empty()) {
        text += "[skip] no serial hardware behind " + joinNames(unfitted) + "\n";
    }
    if (scan.entries.empty()) {
        text += "[info] no serial devices found\n";
    }
    text += "result: " + scanResultText(scan) + " (exit " + std::to_string(scan.exitCode) + ")";
    // Offers just the first device, as a check takes one port at a time. The name is chosen as in
    // answeringPorts.
    if (!answering.empty()) {
        text += "; check one with: kxcheck \"Type:RS232;Name:" + answering.front() + ";\"";
    }
    text += "\n";
    return text;
}

std::string scanJson(const ScanResult& scan, const RunFacts& run) {
    JsonWriter json;
    json.beginObject();
    runJson(json, run);
    json.key("scan_directory").value(scan.directory);
    json.key("exit_code").value(scan.exitCode);
    json.key("result").value(scanResultText(scan));
    json.key("ports").beginArray();
    for (const ScanEntry& entry : scan.entries) {
        json.beginObject();
        json.key("name").value(entry.name);
        json.key("by_id").beginArray();
        for (const std::string& name : entry.byId) {
            json.value(name);
        }
        json.endArray();
        json.key("kind").value(entry.port.tcp ? "tcp" : "serial");
        json.key("hardware").value(!entry.noHardware);
        json.key("opened").value(entry.port.opened);
        json.key("error").value(entry.port.error);
        json.key("permission_denied").value(entry.port.permissionDenied);
        json.key("in_use").value(entry.port.inUse);
        json.key("hint").value(entry.port.hint);
        json.key("answered").value(entry.link.answered);
        roundTripJson(json, entry.link);
        json.endObject();
    }
    json.endArray();
    // A second pass, because the members are written in order and "ports" had to be closed first.
    // These are the entry names, so they match "name" there.
    json.key("found").beginArray();
    for (const ScanEntry& entry : scan.entries) {
        if (entry.link.answered) {
            json.value(entry.name);
        }
    }
    json.endArray();
    json.endObject();
    return json.text() + "\n";
}

}  // namespace kxcheck
