// Exchange files with 100,000 questions: writing and reading GIFT and Moodle XML, and importing
// the questions read into a fresh bank of the standalone edition. Then the import of 10,000 of them
// side by side in one run: SQLite alone inserting the rows that import wrote (one transaction), the
// import into a fresh standalone bank, and into a local examserver over TLS.
//
//   bench_exchange [work-dir] [questions]      (default bench/out/exchange, 100000)
#include "benchserver.h"
#include "benchsupport.h"
#include "data/remoteclient.h"
#include "exchange/exchangebank.h"
#include "exchange/formats.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace lq;
using lqbench::Seconds;

namespace {

// Seven kinds in turn (five families; eleven right options; options on the stem's line), ten
// chapters, one question in fifty with a small picture and one in a thousand with a 200 KB one.
std::vector<ExchangeQuestion> MakeQuestions(int n) {
    std::string picture = "\x89PNG\r\n\x1a\n" + std::string(292, 'p');
    std::string large = "\x89PNG\r\n\x1a\n";
    for (size_t i = 0; large.size() < 200 * 1024; ++i) large += char(i * 7919 % 251);
    std::vector<ExchangeQuestion> qs;
    qs.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        ExchangeQuestion q;
        q.chapter = "第" + std::to_string(i / (n / 10) + 1) + "章 网络基础";
        q.points = "2";
        const std::string no = std::to_string(i + 1);
        switch (i % 7) {
        case 0:
            q.family = QuestionFamily::SingleChoice;
            q.stem = no + ".在 TCP/IP 协议中,负责把 IP 地址解析为物理地址的协议是哪一个? {注意} = 第" + no + "题";
            q.options = {"ARP 地址解析协议", "RARP 反向地址解析", "ICMP 控制报文协议", "IGMP 组管理协议"};
            q.key = "A";
            q.feedback = "【解析】ARP 把 IP 地址解析为 MAC 地址。";
            break;
        case 1:
            q.family = QuestionFamily::MultipleChoice;
            q.stem = no + ".下列哪些属于传输层协议?";
            q.options = {"TCP", "UDP", "IP", "SCTP", "HTTP"};
            q.key = "ABD";
            break;
        case 2:
            q.family = QuestionFamily::Judgement;
            q.stem = no + ".交换机工作在 OSI 模型的数据链路层。";
            q.key = "对";
            q.keyWord = "正确";
            break;
        case 3:
            q.family = QuestionFamily::FillIn;
            q.stem = no + ".IPv4 地址长度为(      )位,IPv6 为(      )位。";
            q.key = "32、128";
            q.alternatives = {"三十二、一百二十八"};
            break;
        case 5:
            q.family = QuestionFamily::MultipleChoice;
            q.stem = no + ".A router forwards packets by which of these? Choose the eleven right ones.";
            for (int k = 1; k <= 12; ++k) q.options.push_back("Field " + std::to_string(k) + " -> %" + std::to_string(k) + "%");
            q.key = "ABCDEFGHIJK";
            break;
        case 6:
            q.family = QuestionFamily::SingleChoice;
            q.stem = no + ".A question whose options stand on its line:";
            q.options = {"[html]甲", "乙 {x}", "丙 ~ 丁"};
            q.key = "B";
            q.optionLayout = OptionLayout::AfterStem;
            break;
        default:
            q.family = QuestionFamily::FreeAnswer;
            q.stem = no + ".请简述 TCP 三次握手的过程。\r\n要求:写出每一步报文的标志位。";
            q.key = "客户端发送 SYN;服务器回复 SYN+ACK;客户端再发送 ACK。";
            break;
        }
        if (i % 50 == 0) q.picture = picture;
        if (i % 1000 == 1) q.picture = large;
        qs.push_back(std::move(q));
    }
    return qs;
}

// The import of the questions through GIFT: into a fresh standalone bank, into a local examserver
// over TLS, and SQLite's own insert of the rows the standalone import wrote.
int SideBySide(const std::filesystem::path& dir, const std::vector<ExchangeQuestion>& qs) {
    const std::string gift = WriteGift(qs);
    const ExchangeRead read = ReadExchangeText(gift, ExchangeFormat::Gift);
    const ImportPlan plan = PlanImport(read, "", {});
    lqbench::QuietPort<> port;
    std::string err, wireErr;
    auto local = lqbench::FreshStore(dir / "local");
    if (!local) return 1;
    int saved = 0, wireSaved = 0;
    const double standalone = Seconds([&] { saved = ImportIntoBank(local->data, "BENCH", plan, port, err); });

    // The same rows again by SQLite alone: one statement, one transaction, into a fresh store.
    auto raw = lqbench::FreshStore(dir / "raw");
    if (!raw) return 1;
    sqlite3* db = raw->db->handle();
    const std::string attach = "attach database '" + (dir / "local/data/mydb.db").string() + "' as src";
    if (sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
    int rc = SQLITE_OK;
    const double sqliteAlone = Seconds([&] {
        rc = sqlite3_exec(db, "begin; insert into main.questions select * from src.questions; commit",
                          nullptr, nullptr, nullptr);
    });
    if (rc != SQLITE_OK) return std::fprintf(stderr, "raw insert: %s\n", sqlite3_errmsg(db)), 1;

    double wire = 0;
    {
        auto server = lqbench::StartBenchServer(dir / "server");
        if (!server) return 1;
        DataAccess net = NetworkAccess(*server->http, "127.0.0.1", "tester");
        wire = Seconds([&] { wireSaved = ImportIntoBank(net, "BENCH", plan, port, wireErr); });
    }
    std::printf("\n%zu questions, %.1f MB of GIFT     standalone examserver\n", qs.size(), double(gift.size()) / 1e6);
    std::printf("%-32s %9.3fs\n", "SQLite, one transaction", sqliteAlone);
    std::printf("%-32s %9.3fs %9.3fs   (%d / %d saved; %.1f x SQLite, server %.2f x standalone)\n", "examtool exchange import",
                standalone, wire, saved, wireSaved, standalone / sqliteAlone, wire / standalone);
    if (!err.empty() || !wireErr.empty()) std::fprintf(stderr, "%s %s\n", err.c_str(), wireErr.c_str());
    return saved == int(qs.size()) && wireSaved == int(qs.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir = argc > 1 ? argv[1] : "bench/out/exchange";
    const int kQuestions = argc > 2 ? std::max(10, std::atoi(argv[2])) : 100000;
    const std::vector<ExchangeQuestion> qs = MakeQuestions(kQuestions);

    ExchangeRead fromXml;
    for (auto format : {ExchangeFormat::Gift, ExchangeFormat::MoodleXml}) {
        std::string text;
        double w = Seconds([&] {
            text = format == ExchangeFormat::Gift ? WriteGift(qs) : WriteMoodleXml(qs);
        });
        ExchangeRead read;
        double r = Seconds([&] { read = ReadExchangeText(text, format); });
        std::printf("%-10s write %6.3f s, read %6.3f s  (%.2f MB, %zu questions read%s)\n", ExchangeFormatName(format), w,
                    r, double(text.size()) / 1e6, read.questions.size(), read.ok() ? "" : ", FAILED");
        if (!read.ok() || read.questions.size() != qs.size() || !read.bad.empty()) {
            std::fprintf(stderr, "%s%s\n", read.error.c_str(), read.bad.empty() ? "" : read.bad[0].c_str());
            return 1;
        }
        if (format == ExchangeFormat::MoodleXml) fromXml = std::move(read);
    }

    auto store = lqbench::FreshStore(dir);
    if (!store) return 1;
    lqbench::QuietPort<> port;
    int saved = 0;
    std::string err;
    ImportPlan plan;
    double p = Seconds([&] { plan = PlanImport(fromXml, "", {}); });
    double s = Seconds([&] { saved = ImportIntoBank(store->data, "BENCH", plan, port, err); });
    std::printf("%-10s plan %6.3f s, import %6.3f s  (%d questions saved%s)\n", "bank", p, s, saved,
                err.empty() ? "" : ", FAILED");
    if (saved != kQuestions) return 1;
    // 10,000 of them as they are (a picture in fifty, a 200 KB one in a thousand), then the same
    // without pictures (text only, as most banks are).
    std::vector<ExchangeQuestion> part(qs.begin(), qs.begin() + std::min(kQuestions, 10000));
    if (SideBySide(dir / "pictures", part) != 0) return 1;
    for (auto& q : part) q.picture.clear();
    return SideBySide(dir / "text", part);
}
