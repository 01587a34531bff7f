// Runs the examserver executable on a free loopback port for the lifetime of the object.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace lqtest {

class ServerProcess {
public:
    // dir: working directory holding the store file db (created when missing).
    ServerProcess(const std::string& exe, const std::string& db, std::vector<std::string> extra = {}) {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::vector<std::string> args = {exe, "--listen", "127.0.0.1", "--port", "0", "--db", db};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
        // "examserver listening on 127.0.0.1:PORT (store ...)"
        char line[512];
        if (pid_ > 0 && out_ && fgets(line, sizeof line, out_)) {
            std::string l = line;
            size_t colon = l.find("127.0.0.1:");
            if (colon != std::string::npos) port_ = uint16_t(std::stoi(l.substr(colon + 10)));
        }
        // Nobody reads on: the server's later output (notices) must not fill a pipe and block it.
        if (out_) fclose(out_);
        out_ = nullptr;
    }
    ~ServerProcess() { Stop(SIGTERM); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && port_ != 0; }
    // Ends the server with the signal and waits for it; its exit status.
    int Stop(int sig) {
        int status = -1;
        if (pid_ > 0) {
            kill(pid_, sig);
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_) {
            fclose(out_);
            out_ = nullptr;
        }
        return status;
    }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    FILE* out_ = nullptr;
};

// Runs a command line through the shell; its standard output, and the exit code in *code.
inline std::string RunCommand(const std::string& cmd, int* code) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        *code = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    *code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline std::string ShellQuote(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

}  // namespace lqtest
