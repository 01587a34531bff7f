// Common utilities: number checks, numerals, rounding, permutation, addresses, GUIDs.
#include "core/utilities.h"


#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <random>

namespace lq {

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

bool SameTextNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIPv4(std::string_view text) {
    if (text.size() < 7 || text.size() > 15) return false;
    int dots = 0;
    for (char c : text) {
        if (c == '.') ++dots;
        else if (!IsDigit(c)) return false;
    }
    if (dots != 3) return false;
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        size_t dot = text.find('.', start);
        std::string_view piece =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (piece.empty()) return false;
        // At most 15 digits in total, so the value fits easily.
        long long v = 0;
        for (char c : piece) v = v * 10 + (c - '0');
        if (v > 255) return false;
        start = dot + 1;
    }
    return true;
}

bool IsIntegerText(std::string_view text) {
    std::string t = Trim(text);
    if (t.empty() || t == "-") return false;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '-' && i == 0) continue;
        if (!IsDigit(t[i])) return false;
    }
    return true;
}

bool IsDecimalText(std::string_view text) {
    std::string t = Trim(text);
    if (t.empty() || t == "-") return false;
    bool point = false;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c == '-' && i == 0) continue;
        if (c == '.') {
            if (point) return false;
            point = true;
            continue;
        }
        if (!IsDigit(c)) return false;
    }
    return true;
}

std::string ChineseNumeral(int n) {
    static const char* const kDigits[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九"};
    if (n >= 1 && n <= 9) return kDigits[n - 1];
    return "十";
}

// Rounds on the decimal digits of the value (15 significant digits, as its shortest decimal
// text shows it), half away from zero, so 2.675 gives 2.68 although the binary value lies below.
double RoundDecimals(int decimals, double x) {
    if (!std::isfinite(x)) return x;
    if (decimals < 0) decimals = 0;
    double v = std::strtod(DecimalText(x).c_str(), nullptr);
    if (v == 0) return 0;
    bool negative = v < 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));   // d.dddddddddddddde[+-]xx
    std::string digits;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (IsDigit(*p)) digits += *p;
    int exp10 = std::atoi(p + 1);
    // digits[0] stands at 10^exp10; keep the digits down to 10^-decimals.
    int keep = exp10 + 1 + decimals;   // number of digits kept
    if (keep < 0) return 0.0;
    std::string kept = digits.substr(0, size_t(std::min<int>(keep, int(digits.size()))));
    bool up = keep < int(digits.size()) && digits[size_t(keep)] >= '5';
    if (kept.empty()) kept = "0";
    if (up) {
        int i = int(kept.size()) - 1;
        while (i >= 0 && kept[size_t(i)] == '9') kept[size_t(i--)] = '0';
        if (i >= 0) kept[size_t(i)]++;
        else kept.insert(kept.begin(), '1');
    }
    // The last kept digit stands at 10^-decimals, unless every digit was kept.
    int lastExp = keep >= int(digits.size()) ? exp10 + 1 - int(digits.size()) : -decimals;
    double r = std::strtod((kept + "e" + std::to_string(lastExp)).c_str(), nullptr);
    if (r == 0) return 0.0;
    return negative ? -r : r;
}

namespace {
std::mutex gRandomLock;
std::mt19937_64& Generator() {
    static std::mt19937_64 gen([] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }());
    return gen;
}
}  // namespace

unsigned RandomBelow(unsigned n) {
    if (n <= 1) return 0;
    std::lock_guard<std::mutex> lock(gRandomLock);
    std::uniform_int_distribution<unsigned> dist(0, n - 1);
    return dist(Generator());
}

void RandomPermutation(int lo, int hi, std::vector<std::string>& list) {
    list.clear();
    if (hi < lo) return;
    const long long n = static_cast<long long>(hi) - lo + 1;
    std::vector<long long> a(static_cast<size_t>(n));
    for (long long i = 0; i < n; ++i) a[size_t(i)] = lo + i;
    // Fisher-Yates: every order equally likely.
    for (long long i = n - 1; i > 0; --i) {
        long long j = RandomBelow(static_cast<unsigned>(i + 1));
        std::swap(a[size_t(i)], a[size_t(j)]);
    }
    list.reserve(a.size());
    for (long long v : a) list.push_back(std::to_string(v));
}

// The first IPv4 address of a name as dotted text; empty when it does not resolve.
static std::string FirstIPv4(const char* name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return {};
    std::string out;
    for (addrinfo* p = res; p; p = p->ai_next) {
        if (p->ai_family != AF_INET) continue;
        char buf[INET_ADDRSTRLEN];
        auto* sin = reinterpret_cast<sockaddr_in*>(p->ai_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) {
            out = buf;
            break;
        }
    }
    freeaddrinfo(res);
    return out;
}

// The first IPv4 address of an interface that is up and not the loopback; empty when none.
static std::string FirstInterfaceIPv4() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string out;
    for (ifaddrs* p = list; p && out.empty(); p = p->ifa_next) {
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
        if (!(p->ifa_flags & IFF_UP) || (p->ifa_flags & IFF_LOOPBACK)) continue;
        char buf[INET_ADDRSTRLEN];
        auto* sin = reinterpret_cast<sockaddr_in*>(p->ifa_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) out = buf;
    }
    freeifaddrs(list);
    return out;
}

// The machine's own address: the first IPv4 address of its host name. Many Linux systems map
// the host name to a loopback address (127.0.1.1); the address of the first interface that is
// up is more use to the server's records then. "127.0.0.1" when nothing better is found, so
// callers that store it as an address text always get an address.
std::string GetLocalIP() {
    char host[129] = {};
    std::string ip;
    if (gethostname(host, 128) == 0) ip = FirstIPv4(host);
    if (ip.empty() || ip.rfind("127.", 0) == 0) {
        std::string own = FirstInterfaceIPv4();
        if (!own.empty()) ip = own;
    }
    return ip.empty() ? std::string("127.0.0.1") : ip;
}

// Empty when the name does not resolve: an empty server address then fails at connection.
std::string ResolveHost(std::string_view host) {
    std::string name = Trim(host);
    if (name.empty()) return {};
    return FirstIPv4(name.c_str());
}

std::string NewGuidText() {
    uint64_t hi, lo;
    {
        std::lock_guard<std::mutex> lock(gRandomLock);
        hi = Generator()();
        lo = Generator()();
    }
    hi = (hi & ~uint64_t(0xF000)) | uint64_t(0x4000);                   // version 4
    lo = (lo & ~(uint64_t(0xC) << 60)) | (uint64_t(0x8) << 60);          // RFC 4122 variant
    char buf[39];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%012llX}", unsigned(hi >> 32),
                  unsigned((hi >> 16) & 0xFFFF), unsigned(hi & 0xFFFF), unsigned(lo >> 48),
                  static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
    return buf;
}

}  // namespace lq

namespace lq {

bool WriteAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

int CreateFileBeside(const std::string& path, std::string& tmp, unsigned mode) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        // A new file of our own: never one that is there already, never through a link.
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool ReplaceFileContents(const std::string& path, std::string_view data) {
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string tmp;
    int fd = CreateFileBeside(path, tmp, 0644);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    ok = ::fsync(dfd) == 0;
    ::close(dfd);
    return ok;
}

std::string LocalTimeFormatted(const char* format) { return LocalTimeText(int64_t(std::time(nullptr)), format); }

std::string LocalTimeText(int64_t seconds, const char* format) {
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

int64_t LocalDayStart(int day, int laterDays) {
    std::tm tm{};
    tm.tm_year = day / 10000 - 1900;
    tm.tm_mon = day / 100 % 100 - 1;
    tm.tm_mday = day % 100 + laterDays;
    tm.tm_isdst = -1;
    return int64_t(std::mktime(&tm));
}

int DateKey(std::string_view text) {
    int part[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    size_t k = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            if (++digits[k] > (k == 0 ? 4 : 2)) return 0;
            part[k] = part[k] * 10 + (c - '0');
        } else if ((c == '-' || c == '/' || c == '.') && k < 2 && digits[k] > 0) {
            ++k;
        } else {
            return 0;
        }
    }
    if (k != 2 || digits[0] != 4 || digits[2] == 0) return 0;
    if (part[1] < 1 || part[1] > 12 || part[2] < 1 || part[2] > 31) return 0;
    return part[0] * 10000 + part[1] * 100 + part[2];
}


std::string DecimalText(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    if (v == 0) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", v);
    std::string s(buf);
    // Split off an exponent, drop trailing zeros of the fraction, write the exponent plainly.
    std::string mant = s, exp;
    if (auto e = s.find('E'); e != std::string::npos) {
        mant = s.substr(0, e);
        exp = s.substr(e + 1);
    }
    if (mant.find('.') != std::string::npos) {
        while (!mant.empty() && mant.back() == '0') mant.pop_back();
        if (!mant.empty() && mant.back() == '.') mant.pop_back();
    }
    if (exp.empty()) return mant;
    bool neg = exp[0] == '-';
    size_t i = (exp[0] == '-' || exp[0] == '+') ? 1 : 0;
    while (i + 1 < exp.size() && exp[i] == '0') ++i;
    return mant + "E" + (neg ? "-" : "") + exp.substr(i);
}

std::string CutUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    size_t end = maxBytes;
    // step back over continuation bytes so the cut falls before a lead byte
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

std::string CutUtf8Chars(std::string_view text, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++chars > maxChars)
            return std::string(text.substr(0, i));
    return std::string(text);
}

}  // namespace lq

namespace lq {

void KeepLargeBuffersInHeap() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
}

void PreferHugePageHeap(char** argv, bool oneArena) {
    static constexpr char kTunable[] = "glibc.malloc.hugetlb";
    const char* current = std::getenv("GLIBC_TUNABLES");
    std::string tunables = current ? current : "";
    if (tunables.find(kTunable) != std::string::npos) return;   // set already (or by this restart)
    std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(thp, modes);
    if (modes.find("[never]") != std::string::npos || modes.empty()) return;
    tunables += tunables.empty() ? "" : ":";
    tunables += std::string(kTunable) + "=1";
    if (oneArena && tunables.find("glibc.malloc.arena_max") == std::string::npos) tunables += ":glibc.malloc.arena_max=1";
    if (setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0) return;
    execv("/proc/self/exe", argv);
    // The restart failed: go on with the allocator as it is.
}

}  // namespace lq
