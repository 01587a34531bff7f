// A throw-away PostgreSQL cluster for the tests: initdb and pg_ctl of the installed server into a
// temporary folder, listening on a free loopback port with its socket in that folder. PostgreSQL
// refuses to run as root: run as root, the cluster belongs to the unprivileged user nobody. One
// cluster per test process, made at the first use and removed when the process ends; every test
// gets a database of its own. Commits are written to the log before they are acknowledged (a
// stopped server keeps them); the log is not forced to the disk (no test outlives the machine).
#pragma once

#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace lqtest {

class PgCluster {
public:
    // The cluster of this process, started at the first call.
    static PgCluster& Shared() {
        static PgCluster cluster(false);
        return cluster;
    }
    // For the benchmarks: a cluster that forces every commit to the disk before acknowledging it, as a
    // school's server would, so that its figures stand beside the embedded store's.
    static PgCluster& Durable() {
        static PgCluster cluster(true);
        return cluster;
    }

    ~PgCluster() {
        Stop();
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    // A new empty database; its connection URI.
    std::string NewDatabase() {
        static std::atomic<int> n{0};
        const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++n);
        PGconn* c = PQconnectdb(Uri("postgres").c_str());
        PGresult* r = PQexec(c, ("create database " + name).c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        const std::string why = PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
        if (!ok) throw std::runtime_error("create database: " + why);
        return Uri(name);
    }

    // The cluster's main process (its backends are its children), 0 when it is not running.
    pid_t Postmaster() const {
        FILE* f = std::fopen((dir_ + "/data/postmaster.pid").c_str(), "r");
        long pid = 0;
        if (f) {
            if (std::fscanf(f, "%ld", &pid) != 1) pid = 0;
            std::fclose(f);
        }
        return pid_t(pid);
    }

    std::string Uri(const std::string& db) const {
        return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + db;
    }

    // Stops the server (immediately, as a crash would) and starts it again on the same port.
    void Stop() {
        if (running_) Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"});
        running_ = false;
    }
    void Start() {
        if (running_) return;
        if (!Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/log", "-w", "-o",
                  "-p " + std::to_string(port_) + " -k " + dir_ + " -c listen_addresses=127.0.0.1 " +
                      (durable_ ? std::string() : "-c fsync=off -c full_page_writes=off ") + "-c max_connections=200",
                  "start"}))
            throw std::runtime_error("pg_ctl start failed: see " + dir_ + "/log");
        running_ = true;
    }

private:
    explicit PgCluster(bool durable) : durable_(durable) {
        bin_ = ServerBin();
        char tmpl[] = "/tmp/lqpg.XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("no temporary folder");
        dir_ = tmpl;
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam("nobody");
            if (!pw) throw std::runtime_error("no user nobody to run PostgreSQL as");
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
            if (::chown(dir_.c_str(), uid_, gid_) != 0) throw std::runtime_error("cannot give " + dir_ + " to nobody");
        }
        if (!Run({bin_ + "/initdb", "-D", dir_ + "/data", "-U", "postgres", "--auth=trust", "-E", "UTF8", "--locale=C",
                  "--no-sync"}))
            throw std::runtime_error("initdb failed");
        port_ = FreePort();
        Start();
    }

    static std::string ServerBin() {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
            if (std::filesystem::exists(e.path() / "bin" / "initdb")) found.push_back((e.path() / "bin").string());
        if (found.empty()) throw std::runtime_error("PostgreSQL is not installed (scripts/deps.sh installs it)");
        std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
            return std::stoi(a.substr(20)) < std::stoi(b.substr(20));
        });
        return found.back();
    }

    static int FreePort() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(s);
        return ntohs(a.sin_port);
    }

    // Runs a program of the server (as nobody when this process is root); true when it exits 0.
    bool Run(std::vector<std::string> args) const {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (uid_ != uid_t(-1) && (::setgid(gid_) != 0 || ::setuid(uid_) != 0)) ::_exit(126);
            // The tests' folder may be closed to the user the server runs as.
            if (::chdir(dir_.c_str()) != 0) ::_exit(126);
            const std::string log = dir_ + "/tool.log";
            if (FILE* f = std::fopen(log.c_str(), "a")) {
                ::dup2(fileno(f), 1);
                ::dup2(fileno(f), 2);
            }
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string bin_, dir_;
    int port_ = 0;
    uid_t uid_ = uid_t(-1);
    gid_t gid_ = gid_t(-1);
    bool running_ = false;
    bool durable_ = false;
};

}  // namespace lqtest
