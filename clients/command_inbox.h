// The place where the scripted loop client finds its command files.
//
// Only a regular file owned by the user running the client is carried out: anyone
// else could otherwise command the cash device through the shared directory. Another
// file there is refused with one line on standard error, once for as long as it stays.
#pragma once

#include <sys/stat.h>

#include <string>

#include "clients/command_file.h"

enum class InboxResult {
    Nothing,     // no file
    Refused,     // a file that is not ours or not a regular file; left alone
    Unreadable,  // our file, but it cannot be opened; left where it is
    Rejected,    // read and deleted, but its value is unusable; reported
    Command      // read and deleted; the command is to be carried out
};

struct InboxEntry {
    InboxResult result = InboxResult::Nothing;
    LoopCommand command;
};

class CommandInbox {
public:
    CommandInbox(std::string path, std::string program);

    // One look at the command file.
    InboxEntry take();

private:
    InboxEntry refuse(const struct stat& info, const std::string& reason);

    std::string m_strPath;
    std::string m_strProgram;
    bool m_bRefusalShown = false;
    std::string m_strRefusedIdentity;  // the refused file, as identityOf gives it
};
