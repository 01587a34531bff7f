// A room of candidates against one examserver on loopback, through the program's own data access
// (DataAccess over HttpRemoteService, one session per candidate, one thread each). All start at the
// same instant: the exam rules, the paper list and a 200-question paper with 20 pictures; then all
// hand in at the same instant: the notice, the empty scores fetch and the score row, as the result
// browser sends them. "At the same instant" is spread evenly over SPREAD milliseconds (a room
// whose candidates all press the button within the same second; 0 for all at once). Every exchange
// is timed where it leaves the data access; p50, p99 and the maximum per exchange, failures, and
// the scores rows in the server's store afterwards.
//
// usage: bench_exam_room [DIR] [CANDIDATES] [ROUNDS] [SPREAD]   (default bench/out/examroom 60 3 1000)
#include "core/utilities.h"
#include "data/dataaccess.h"
#include "data/localstore.h"
#include "data/remoteclient.h"
#include "data/snapshot.h"
#include "exam/examresult.h"
#include "exam/examrules.h"
#include "../tests/server/serverprocess.h"
#include "examroom.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using lqbench::Gate;
using lqbench::kPaperPictures;
using lqbench::kPaperQuestions;
using lqbench::kPictureBytes;
using lqbench::Percentiles;
using lqbench::Stats;
const char* const kPaperName = "计算机A";

using Clock = std::chrono::steady_clock;

// The transport of one candidate, timing every exchange as the data access makes it.
class TimedRemote : public lq::RemoteService {
public:
    explicit TimedRemote(uint16_t port) : http_(port) {}
    lq::HttpRemoteService& http() { return http_; }
    std::vector<double> ms;   // in call order
    bool RequestData(const std::string& host, const std::string& user, std::string_view sql, std::string& reply) override {
        return Timed([&] { return http_.RequestData(host, user, sql, reply); });
    }
    bool PostCommand(const std::string& host, const std::string& user, std::string_view op, std::string_view text) override {
        return Timed([&] { return http_.PostCommand(host, user, op, text); });
    }
    bool PostRecord(const std::string& host, const std::string& user, std::string_view table,
                    std::string_view snapshot) override {
        return Timed([&] { return http_.PostRecord(host, user, table, snapshot); });
    }
    lq::SessionOutcome Login(const std::string& host, const std::string& user, std::string_view password) override {
        return http_.Login(host, user, password);
    }
    std::string LastError() const override { return http_.LastError(); }

private:
    template <class F>
    bool Timed(F&& f) {
        const auto t = Clock::now();
        const bool ok = f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        return ok;
    }
    lq::HttpRemoteService http_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "bench/out/examroom";
    const int candidates = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const int spreadMs = argc > 4 ? std::max(0, std::atoi(argv[4])) : 1000;
    // Candidate c presses the button this long after the others could.
    auto offset = [&](int c) { return std::chrono::milliseconds(candidates > 1 ? spreadMs * c / candidates : 0); };
    if (!lqbench::MakeExamRoomStore(dir, candidates, kPaperName)) {
        std::fprintf(stderr, "cannot build the store in %s\n", dir.c_str());
        return 1;
    }
    const char* names[] = {"rules", "paper list", "paper (200 q, 20 pictures)", "notice", "empty scores fetch",
                           "score row"};
    std::vector<std::vector<double>> samples(6);
    std::atomic<int> failures{0};
    int paperRows = -1, paperPictures = -1;
    double startWall = 0, handInWall = 0;
    {
        lqtest::ServerProcess server(EXAMSERVER_PATH, dir + "/data/mydb.db");
        if (!server.running()) {
            std::fprintf(stderr, "examserver did not start\n");
            return 1;
        }
        // Every candidate logs in first (the program does so at its start, before the exam).
        std::vector<std::unique_ptr<TimedRemote>> remotes;
        std::vector<lq::DataAccess> data(static_cast<size_t>(candidates));
        for (int c = 0; c < candidates; ++c) {
            remotes.push_back(std::make_unique<TimedRemote>(server.port()));
            lq::DataAccess& d = data[size_t(c)];
            d.networkEdition = true;
            d.remote = remotes.back().get();
            d.serverHost = "127.0.0.1";
            d.userName = "cand" + std::to_string(c + 1);
            if (d.Login("x") != lq::SessionOutcome::Ok) {
                std::fprintf(stderr, "%s cannot log in: %s\n", d.userName.c_str(), d.lastError.c_str());
                return 1;
            }
        }
        for (int round = 0; round < rounds; ++round) {
            for (auto& r : remotes) r->ms.clear();
            Gate startGate(candidates + 1), handInGate(candidates + 1), doneStart(candidates + 1),
                doneHandIn(candidates + 1);
            std::vector<std::thread> room;
            for (int c = 0; c < candidates; ++c) {
                room.emplace_back([&, c] {
                    lq::DataAccess& d = data[size_t(c)];
                    // Start: the rules, the paper list, the paper.
                    startGate.Arrive();
                    std::this_thread::sleep_for(offset(c));
                    lq::Dataset rules, list, paper;
                    const std::optional<lq::ExamRules> r = lq::FetchExamRules(d, rules);
                    bool ok = r && r->Allows(lq::zh::kStartExam);
                    ok = d.FetchDataset("select distinct spec from test", list) && ok;
                    ok = d.FetchDataset("select * from test where spec=" + lq::Quoted(kPaperName), paper) && ok;
                    if (!ok) ++failures;
                    if (c == 0 && round == 0) {
                        paperRows = paper.recordCount();
                        paperPictures = 0;
                        for (int r = 0; r < paper.recordCount(); ++r)
                            paperPictures += !paper.valueAt(r, paper.fieldIndex("picture")).isNull();
                    }
                    doneStart.Arrive();
                    // Hand-in: the notice, then the score row as the result browser records it.
                    handInGate.Arrive();
                    std::this_thread::sleep_for(offset((c * 7) % candidates));
                    const double total = 86.5;
                    if (!d.SendNotice(lq::ScoreNotice(d.userName, kPaperName, total))) ++failures;
                    lq::ScoreRecord rec;
                    rec.uname = d.userName;
                    rec.sxm = "考生" + std::to_string(c + 1);
                    rec.szy = std::string("库内试卷,专业为:") + kPaperName;
                    rec.sdw = lq::kManualExamKind;
                    rec.testdate = lq::TodayText();
                    rec.starttime = "09:00:00";
                    rec.endtime = lq::ClockTimeNow();
                    rec.scj = lq::TwoDecimals(total);
                    lq::Dataset buf;
                    if (!lq::RecordScore(d, rec, buf).empty()) ++failures;
                    doneHandIn.Arrive();
                });
            }
            auto t = Clock::now();
            startGate.Arrive();
            doneStart.Arrive();
            startWall = std::max(startWall, std::chrono::duration<double>(Clock::now() - t).count());
            t = Clock::now();
            handInGate.Arrive();
            doneHandIn.Arrive();
            handInWall = std::max(handInWall, std::chrono::duration<double>(Clock::now() - t).count());
            for (auto& th : room) th.join();
            for (auto& r : remotes) {
                if (r->ms.size() != 6) {
                    ++failures;
                    continue;
                }
                for (size_t k = 0; k < 6; ++k) samples[k].push_back(r->ms[k]);
            }
        }
        for (auto& r : remotes) r->http().Logout("127.0.0.1");
    }
    int rows = -1;
    {
        lq::TDM store(dir);
        std::string bytes;
        lq::Dataset ds;
        if (store.LocalQuery("select count(*) as n from scores", bytes) && lq::LoadSnapshotBytes(ds, bytes) && !ds.isEmpty())
            rows = int(ds.valueAt(0, 0).asInt());
    }
    std::printf("%d candidates, %d rounds, each phase spread over %d ms; paper: %d rows, %d pictures of %d bytes\n",
                candidates, rounds, spreadMs, paperRows, paperPictures, kPictureBytes);
    std::printf("%-28s %8s %8s %8s\n", "exchange", "p50 ms", "p99 ms", "max ms");
    bool under = true;
    for (size_t k = 0; k < 6; ++k) {
        const Stats s = Percentiles(samples[k]);
        under = under && s.p99 < 200;
        std::printf("%-28s %8.1f %8.1f %8.1f\n", names[k], s.p50, s.p99, s.max);
    }
    std::printf("slowest start of the room (first press to last reply): %.3f s, slowest hand-in: %.3f s\n", startWall, handInWall);
    std::printf("failures: %d; scores rows: %d (expected %d)\n", failures.load(), rows, candidates * rounds);
    const bool ok = failures == 0 && rows == candidates * rounds && paperRows == kPaperQuestions &&
                    paperPictures == kPaperPictures;
    std::printf("%s\n", ok && under ? "PASS: p99 under 200 ms for each exchange" : "FAIL");
    return ok && under ? 0 : 1;
}
