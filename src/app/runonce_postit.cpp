// The single-instance guard: this user's running copies, and the hand-over file.
#include "app/runonce_postit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace lq {

namespace {

std::string BaseName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ReadLink(const std::string& path) {
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string s(buf, size_t(n));
    const std::string deleted = " (deleted)";
    if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0)
        s.resize(s.size() - deleted.size());
    return s;
}

// The executable's file name of one process: the target of /proc/<pid>/exe; when that cannot be
// read (another user's process), the first word of its command line; else the kernel's short name.
std::string ExecutableName(const std::string& pid) {
    const std::string dir = "/proc/" + pid;
    std::string exe = ReadLink(dir + "/exe");
    if (!exe.empty()) return BaseName(exe);
    std::ifstream cmd(dir + "/cmdline", std::ios::binary);
    std::string arg0;
    if (cmd && std::getline(cmd, arg0, '\0') && !arg0.empty()) return BaseName(arg0);
    std::ifstream comm(dir + "/comm");
    std::string name;
    if (comm) std::getline(comm, name);
    return name;
}

}  // namespace

std::vector<std::string> ProcessNames() {
    // Only this user's processes: another user's program cannot keep this one from starting.
    const uid_t me = geteuid();
    std::vector<long> pids;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            struct stat st{};
            if (end && *end == '\0' && pid > 0 && fstatat(dirfd(d), e->d_name, &st, 0) == 0 && st.st_uid == me)
                pids.push_back(pid);
        }
        closedir(d);
    }
    std::sort(pids.begin(), pids.end());
    std::vector<std::string> names;
    for (long pid : pids) {
        std::string n = ExecutableName(std::to_string(pid));
        if (!n.empty()) names.push_back(std::move(n));
    }
    if (!names.empty()) names.erase(names.begin());
    return names;
}

int CountCopies(const std::vector<std::string>& names, std::string_view own) {
    int count = 0;
    for (const auto& n : names)
        if (n == own) ++count;
    return count;
}

std::string ProgramNameOf(std::string_view path) {
    std::string name = BaseName(path);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string OwnProgramName() {
    std::string exe = ReadLink("/proc/self/exe");
    if (exe.empty()) {
        std::ifstream cmd("/proc/self/cmdline", std::ios::binary);
        std::getline(cmd, exe, '\0');
    }
    return ProgramNameOf(exe);
}

namespace {
std::string TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = (tmp && *tmp) ? tmp : "/tmp";
    if (dir.back() != '/') dir += '/';
    return dir;
}
}  // namespace

std::string PostItPath() { return TempDir() + ".postit.tmp"; }

std::string FrontRequestPath(std::string_view own) { return TempDir() + "." + std::string(own) + ".front"; }

const char* const kNotInFrontText =
    "岚桥出题与考试系统已经在运行，但它的窗口没有回到前台。请在任务栏或窗口列表中找到它。";

bool FrontRequested(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

bool WritePostIt(const std::string& path, std::string_view identifier) {
    // The temporary directory is shared: a link planted there is not followed, and anything but
    // a regular file of this user (a FIFO, a device) is refused without blocking.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return false;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || ::ftruncate(fd, 0) != 0) {
        if (errno == 0) errno = EPERM;
        ::close(fd);
        return false;
    }
    std::string data(identifier);
    data += "\r\n";
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += size_t(n);
    }
    return ::close(fd) == 0;
}

namespace {
void WritePostItOrDie(std::string_view identifier) {
    const std::string path = PostItPath();
    if (!WritePostIt(path, identifier)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
        std::exit(1);
    }
}
}  // namespace

bool RequestFront(const std::string& path, int waitMs) {
    if (!WritePostIt(path, std::to_string(::getpid()))) return false;
    for (int waited = 0; waited < waitMs; waited += 100) {
        if (!FrontRequested(path)) return true;
        ::usleep(100 * 1000);
    }
    // nobody took it: the running copy is stuck or cannot reach its window
    ::unlink(path.c_str());
    return false;
}

void TOncePost::Check(const std::string& identifier, int argumentCount, void (*notInFront)()) {
    const std::vector<std::string> names = ProcessNames();
    const std::string own = OwnProgramName();
    if (!own.empty() && CountCopies(names, own) > 1) {
        if (!identifier.empty()) WritePostItOrDie(identifier);
        // A start that seems to do nothing makes people start again and again: the running
        // copy is asked to come to the front, and when it does not, this one says so.
        if (!RequestFront(FrontRequestPath(own), kFrontWaitMs)) {
            std::fprintf(stderr, "%s\n", kNotInFrontText);
            if (notInFront) notInFront();
        }
        std::exit(0);
    }
    if (argumentCount > 0) WritePostItOrDie(identifier);
}

void CheckSingleInstance(const std::string& identifier, int argumentCount, void (*notInFront)()) {
    static std::unique_ptr<TOncePost> guard;
    guard = std::make_unique<TOncePost>();
    guard->Check(identifier, argumentCount, notInFront);
}

}  // namespace lq
