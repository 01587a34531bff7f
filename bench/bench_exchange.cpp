// Exchange files with 100,000 questions: writing and reading GIFT and Moodle XML, and importing
// the questions read into a fresh bank of the standalone edition.
//
//   bench_exchange [work-dir] [questions]      (default bench/out/exchange, 100000)
#include "benchsupport.h"
#include "exchange/exchangebank.h"
#include "exchange/formats.h"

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
    return saved == kQuestions ? 0 : 1;
}
