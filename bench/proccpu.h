// CPU time of other processes as /proc tells it: a process, or a main process with its children
// (nginx's workers, PostgreSQL's backends).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace lqbench {

// The fields of /proc/PID/stat after the command's name (the third onwards), empty when the process
// is gone.
inline std::string StatFields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    const size_t close = s.rfind(')');
    return close == std::string::npos || close + 2 > s.size() ? std::string() : s.substr(close + 2);
}

// The field of /proc/PID/stat numbered as proc(5) numbers them (3 or later).
inline std::string StatField(const std::string& fields, int number) {
    std::istringstream rest(fields);
    std::string field;
    for (int i = 3; i <= number && rest >> field; ++i) {
        if (i == number) return field;
    }
    return {};
}

inline pid_t ParentOf(pid_t pid) {
    const std::string ppid = StatField(StatFields(pid), 4);
    return ppid.empty() ? 0 : pid_t(std::stol(ppid));
}

// CPU seconds the process has used so far, to the nanosecond: the run times of its living threads
// (a figure of a few hundred milliseconds read in clock ticks of 10 ms is off by several per cent).
// The tick counts (user + system) when the kernel does not give the run times.
inline double CpuSeconds(pid_t pid) {
    std::error_code ec;
    unsigned long long ns = 0;
    bool any = false;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(t.path() / "schedstat");
        unsigned long long run = 0;
        if (in >> run) ns += run, any = true;
    }
    if (any) return double(ns) / 1e9;
    const std::string fields = StatFields(pid);
    const std::string utime = StatField(fields, 14), stime = StatField(fields, 15);
    if (utime.empty() || stime.empty()) return 0;
    return double(std::stoull(utime) + std::stoull(stime)) / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds of the process's living threads by thread name (its network, query and writer threads).
inline std::map<std::string, double> CpuSecondsByThreadName(pid_t pid) {
    std::map<std::string, double> byName;
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(t.path() / "schedstat"), comm(t.path() / "comm");
        unsigned long long run = 0;
        std::string name;
        if (in >> run && std::getline(comm, name)) byName[name] += double(run) / 1e9;
    }
    return byName;
}

// The main process and its living children together (a child that has ended is not counted).
inline double TreeCpuSeconds(pid_t main) {
    double sum = CpuSeconds(main);
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = pid_t(std::stol(name));
        if (ParentOf(pid) == main) sum += CpuSeconds(pid);
    }
    return sum;
}

}  // namespace lqbench
