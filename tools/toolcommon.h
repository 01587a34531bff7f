// What every examtool command shares: one line on standard error for a failure.
#pragma once

#include <iostream>
#include <string>
#include <string_view>

namespace lq {

// Writes "examtool[ command]: message" as one line (line breaks become spaces); returns exit code 1.
inline int ToolFail(std::string_view command, std::string message) {
    for (char& c : message)
        if (c == '\n' || c == '\r') c = ' ';
    std::cerr << "examtool" << (command.empty() ? "" : " ") << command << ": " << message << "\n";
    return 1;
}

class HttpRemoteService;

// The servers pinned by the administrator's pin file beside the program are pinned for the client.
void UseAdministratorPins(HttpRemoteService& client);

// Logs in to the data server as the user with the password in LANQIAO_PASSWORD (as the login dialog
// does), over TLS only; without a password, or to an address set to the plain protocol (where the
// password is never sent), the requests go out without a session. False with the reason in error
// when the server refuses.
bool LoginFromEnvironment(HttpRemoteService& client, const std::string& host, const std::string& user,
                          std::string& error);

}  // namespace lq
