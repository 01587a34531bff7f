// Random paper benchmarks on a bank of 100,000 questions of specialty "jsj" in 400 chapter x type
// groups (and 20,000 of another specialty): the statistics of the random paper dialog, drawing a
// 200-question paper with a no-repeat record of 10,000 keys, storing it in table test through a
// local examserver, and writing its question paper (200 questions, 20 pictures) as .docx.
//
// usage: bench_papers [DIR]      (default bench/out/papers; the bank is built once and kept)
#include "core/utilities.h"
#include "data/dataaccess.h"
#include "data/localstore.h"
#include "data/remoteclient.h"
#include "papers/docx.h"
#include "papers/paperdocs.h"
#include "papers/randompaper.h"
#include "../tests/server/serverprocess.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr int kQuestions = 100'000;
constexpr int kChapters = 100;   // x 4 types = 400 groups
const char* const kKinds[] = {"单选题", "多选题", "判断题", "填空题"};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

template <class F>
double Best(int runs, F&& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto t = std::chrono::steady_clock::now();
        f();
        best = std::min(best, Seconds(t));
    }
    return best;
}

// A picture of about 40 KB: a JPEG header of 640 x 480 and filler (the writer does not decode it).
std::string Picture(int seed) {
    std::string b("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\x00\x00\x48\x00\x48\0\0", 20);
    b += std::string("\xFF\xC0\0\x11\x08\x01\xE0\x02\x80", 9);
    b += std::string(12, '\0');
    for (int i = 0; i < 40'000; ++i) b += char((i * 31 + seed * 7) & 0x7F);
    b += std::string("\xFF\xD9", 2);
    return b;
}

// Messages go to standard error; questions are answered Yes.
struct Quiet : lq::UserPort {
    void info(const std::string& t) override { std::fprintf(stderr, "%s\n", t.c_str()); }
    bool ask(const std::string& t) override {
        std::fprintf(stderr, "%s\n", t.c_str());
        return true;
    }
};

bool MakeBank(const std::string& dir) {
    if (std::filesystem::exists(dir + "/data/mydb.db")) return true;
    std::filesystem::create_directories(dir + "/data");
    lq::TDM store(dir);
    if (!store.connected() || !store.LocalExecute("begin")) return false;
    const int total = kQuestions + kQuestions / 5;
    for (int i = 0; i < total; ++i) {
        const bool own = i < kQuestions;
        std::string ti = std::to_string(i + 1) + "、下列关于岚桥考试系统的说法中，正确的是哪一项？";
        ti += "\r\nA、第一项说法\r\nB、第二项说法\r\nC、第三项说法\r\nD、第四项说法";
        const std::string sql =
            "insert into questions(primaryguid,Spec,kemu,kind,ti,daan,dati,fz,df,picture) values(" +
            lq::Quoted(lq::NewGuidText()) + "," + (own ? "'jsj'" : "'kuaiji'") + "," +
            lq::Quoted("第" + std::to_string(i % kChapters + 1) + "章") + "," + lq::Quoted(kKinds[(i / kChapters) % 4]) +
            "," + lq::Quoted(ti) + ",'A',' ','2.5','0'," + (i % 50 == 0 ? "randomblob(300)" : "null") + ")";
        if (!store.LocalExecute(sql)) {
            std::fprintf(stderr, "%s\n", store.lastError().c_str());
            return false;
        }
    }
    return store.LocalExecute("commit");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "bench/out/papers";
    if (!MakeBank(dir)) return 1;
    lq::TDM store(dir);
    lq::DataAccess data;
    data.local = &store;

    // 1. statistics
    lq::QuestionList list;
    std::vector<lq::GroupRow> groups;
    bool ok = true;
    const double stats = Best(5, [&] { ok = ok && lq::LoadBankStatistics(data, "jsj", list, groups); });
    std::printf("statistics: %d questions, %zu groups: %.3f s (best of 5)\n", list.size(), groups.size(), stats);
    if (!ok || groups.size() != 400) return 1;

    // 2. drawing 200 questions (1 from each of the first 200 groups) with 10,000 recorded keys
    lq::DrawnRecord record;
    for (int i = 0; i < 10'000; ++i) record.add(list.keys[size_t(i * 7 % list.size())]);
    Quiet port;
    lq::DrawOptions options;
    options.specName = "计算机";
    options.letter = "A";
    options.noRepeat = true;
    options.record = &record;
    options.typeList = {"单选题", "多选题", "判断题", "填空题"};
    for (size_t g = 0; g < groups.size(); ++g) groups[g].drawCount = g < 200 ? "1" : "", groups[g].points = "1";
    lq::GeneratedPaper paper;
    const double draw = Best(5, [&] {
        lq::DrawnRecord fresh = record;
        options.record = &fresh;
        ok = ok && lq::DrawPaper(data, list, groups, {}, options, paper, port);
    });
    std::printf("drawing: %d questions, record of %d keys: %.3f s (best of 5)\n", paper.rows.recordCount(),
                record.size(), draw);
    if (!ok || paper.rows.recordCount() != 200) return 1;

    // 3. storing it in test through a local examserver
    const std::string srv = dir + "/server";
    std::filesystem::remove_all(srv);
    std::filesystem::create_directories(srv + "/data");
    {
        lq::TDM s(srv);
        if (!s.LocalExecute("insert into users(primaryguid,uname,upwd,limitpower) values('{U}','tester','x','1111111111')"))
            return 1;
    }
    {
        lqtest::ServerProcess server(EXAMSERVER_PATH, srv + "/data/mydb.db");
        if (!server.running()) {
            std::fprintf(stderr, "examserver did not start\n");
            return 1;
        }
        lq::HttpRemoteService http(server.port());
        lq::DataAccess net;
        net.networkEdition = true;
        net.remote = &http;
        net.serverHost = "127.0.0.1";
        net.userName = "tester";
        const double save = Best(3, [&] { ok = ok && lq::StorePaper(net, paper, port); });
        std::printf("storing 200 rows through examserver: %.3f s (best of 3)\n", save);
        if (!ok) return 1;
    }

    // 4. the question paper with 20 pictures as .docx
    const int cPic = paper.rows.fieldIndex("picture");
    for (int r = 0; r < paper.rows.recordCount(); ++r) {
        paper.rows.setRecNo(r + 1);
        paper.rows.edit();
        if (r % 10 == 0) paper.rows.setValue(cPic, Picture(r));
        else paper.rows.setValue(cPic, lq::Value());
        paper.rows.post();
    }
    const std::string docs = dir + "/documents";
    std::filesystem::remove_all(docs);
    size_t bytes = 0;
    const double docx = Best(5, [&] {
        lq::DocxDocument doc;
        lq::BuildPaperDocument(doc, paper, false);
        const std::string b = doc.Bytes();
        bytes = b.size();
        ok = ok && !lq::WriteNewDocument(docs, lq::PaperDocumentName(paper.name, false), b).empty() &&
             doc.pictureCount() == 20;
    });
    std::printf("question paper .docx, 200 questions, 20 pictures (%zu bytes): %.3f s (best of 5)\n", bytes, docx);
    return ok ? 0 : 1;
}
