// CPU time of other processes as /proc tells it: a process, or a main process with its children
// (nginx's workers, PostgreSQL's backends).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace lqbench {

// CPU seconds (user + system) the process has used so far, in clock ticks of 10 ms; its parent
// through parent when given.
inline double TickCpuSeconds(pid_t pid, pid_t* parent = nullptr) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    const size_t close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 4 && parent) *parent = pid_t(std::stol(field));
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds the process has used so far, to the nanosecond: the run times of its living threads
// (a figure of a few hundred milliseconds read in ticks of 10 ms is off by several per cent). The
// tick count when the kernel does not give them.
inline double CpuSeconds(pid_t pid, pid_t* parent = nullptr) {
    if (parent) TickCpuSeconds(pid, parent);
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    unsigned long long ns = 0;
    bool any = false;
    for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(t.path() / "schedstat");
        unsigned long long run = 0;
        if (in >> run) ns += run, any = true;
    }
    return any ? double(ns) / 1e9 : TickCpuSeconds(pid);
}

// The main process and its living children together (a child that has ended is not counted).
inline double TreeCpuSeconds(pid_t main) {
    double sum = CpuSeconds(main);
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t parent = 0;
        const double cpu = CpuSeconds(pid_t(std::stol(name)), &parent);
        if (parent == main) sum += cpu;
    }
    return sum;
}

}  // namespace lqbench
