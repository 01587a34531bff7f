// What the exam-room benchmarks share: a gate that releases a room of threads at once, percentiles,
// and a store with the candidates and a stored paper of 200 questions, 20 of them with a picture.
#pragma once

#include "core/utilities.h"
#include "data/localstore.h"
#include "data/schema.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace lqbench {

// The paper loop puts a picture on every kPaperQuestions / kPaperPictures-th question, here 200 /
// 20 = 10. The division must come out even for the picture count to hold, and a quotient of 0
// would make the modulo there invalid.
constexpr int kPaperQuestions = 200;
constexpr int kPaperPictures = 20;
constexpr int kPictureBytes = 30'000;

// Releases every waiting thread at once.
class Gate {
public:
    // n must equal the number of threads that call Arrive: with fewer, they all stay blocked. The
    // count is not reset, so a gate serves one release.
    explicit Gate(int n) : left_(n) {}
    void Arrive() {
        std::unique_lock<std::mutex> l(m_);
        // The last arrival wakes the others and goes on without waiting; the predicate keeps a
        // spurious wakeup from letting a thread through early.
        if (--left_ == 0) cv_.notify_all();
        else cv_.wait(l, [&] { return left_ == 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int left_;
};

inline std::string Picture(int seed) {
    std::string b("\x89PNG\r\n\x1a\n", 8);
    // The multiplier is odd, so all 256 byte values occur before the pattern repeats; the seed
    // shifts its start.
    for (int i = 0; i < kPictureBytes; ++i) b += char((i * 131 + seed * 17) & 0xFF);
    return b;
}

// Candidates cand1.. (password "x", the digits given) and the paper, in a fresh store in dir.
inline bool MakeExamRoomStore(const std::string& dir, int candidates, const std::string& paperName,
                              const std::string& digits = "1111111111") {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/data");
    lq::TDM store(dir);
    // One transaction spans all the inserts, sparing a commit per row. After a failure ok
    // short-circuits the remaining inserts and the commit.
    if (!store.connected() || !store.LocalExecute("begin")) return false;
    bool ok = true;
    for (int c = 1; c <= candidates; ++c)
        ok = ok && store.LocalExecute("insert into users(primaryguid,uname,upwd,limitpower) values(" +
                                      lq::Quoted(lq::NewGuidText()) + "," + lq::Quoted("cand" + std::to_string(c)) +
                                      ",'x'," + lq::Quoted(digits) + ")");
    for (int i = 0; i < kPaperQuestions; ++i) {
        const char* kind = i < 80 ? "单选题" : i < 120 ? "多选题" : i < 160 ? "判断题" : i < 190 ? "填空题" : "简答题";
        std::string ti = std::to_string(i + 1) + "、下列关于岚桥考试系统的说法中，正确的是哪一项？\r\nA、第一项说法\r\n"
                                                 "B、第二项说法\r\nC、第三项说法\r\nD、第四项说法";
        std::string pic = "null";
        if (i % (kPaperQuestions / kPaperPictures) == 0) {
            static const char* hex = "0123456789ABCDEF";
            const std::string bytes = Picture(i);
            pic = "x'";
            // Two hex digits per byte, high half first: 0x89 becomes "89". Unsigned char keeps the
            // table index from going negative.
            for (unsigned char ch : bytes) pic += hex[ch >> 4], pic += hex[ch & 15];
            pic += "'";
        }
        ok = ok && store.LocalExecute("insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df,picture) values(" +
                                      lq::Quoted(lq::NewGuidText()) + "," + lq::Quoted(paperName) + "," +
                                      lq::Quoted(kind) + "," + lq::Quoted(ti) + ",'A','','0.5','0'," + pic + ")");
    }
    return ok && store.LocalExecute("commit");
}

struct Stats {
    double p50, p99, max;
};
inline Stats Percentiles(std::vector<double> v) {
    // Without this, size() - 1 would wrap around.
    if (v.empty()) return {0, 0, 0};
    std::sort(v.begin(), v.end());
    // Rounds to the nearest rank: for 100 values p50 takes index 50 and p99 index 98.
    auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))]; };
    return {at(0.50), at(0.99), v.back()};
}

}  // namespace lqbench
