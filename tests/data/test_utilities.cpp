// Number checks, numerals, rounding, permutation, GUIDs, addresses.
#include "core/utilities.h"
#include "core/workerthread.h"
#include "data/dataset.h"
#include "data/snapshot.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <chrono>
#include <thread>
#include <set>
#include <random>

namespace {

TEST(Utilities, IsIPv4) {
    // Each part is judged by its value, not its number of digits: 0000000 passes as 0 and 010 is
    // allowed, while 256 and 1234 are too large. The ten-digit part is above what 32 bits hold, so
    // it must not wrap into range. Blanks are not trimmed.
    const std::pair<const char*, bool> cases[] = {
        {"1.2.3.4", true},      {"192.168.1.255", true}, {"010.001.1.1", true},
        {"0.0.0.0", true},      {"255.255.255.255", true},
        {"1.2.3.256", false},   {"1.2.3", false},        {"1.2.3.4.5", false},
        {"1.2.3.x", false},     {"1..2.3", false},       {"1..2.3.4", false},
        {"1.2..3.4", false},    {"1234.1.1.1", false},   {" 1.2.3.4", false},
        {"", false},            {"1.2.3.4 ", false},     {"0000000.1.2.3", true},
        {"1.2.3.4444444444", false},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(lq::IsIPv4(text), expected) << text;
}

TEST(Utilities, IsIntegerAndDecimalText) {
    struct Case { const char* text; bool integer; bool decimal; };
    // Outer blanks and one leading minus are accepted, a plus sign or an exponent is not. Passing
    // does not mean the text converts: the 30-digit number is integer text, and "." and "-." are
    // decimal text without a digit.
    const Case cases[] = {
        {"-12", true, true},   {"12-", false, false}, {" 7 ", true, true},  {"", false, false},
        {"-", false, false},   {"1.0", false, true},  {"1.2.3", false, false},
        {"-0.5", false, true},                         {".", false, true},   {"-.", false, true},
        {".5", false, true},   {"5.", false, true},   {"--1", false, false}, {"1e5", false, false},
        {"+1", false, false},  {"123456789012345678901234567890", true, true}, {"1 2", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lq::IsIntegerText(c.text), c.integer) << '"' << c.text << '"';
        EXPECT_EQ(lq::IsDecimalText(c.text), c.decimal) << '"' << c.text << '"';
    }
}

TEST(Utilities, ChineseNumeral) {
    const char* const digits[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九"};
    for (int n = 1; n <= 9; ++n) EXPECT_EQ(lq::ChineseNumeral(n), digits[n - 1]);
    for (int n : {10, 0, -1, 11, 100}) EXPECT_EQ(lq::ChineseNumeral(n), "十") << n;
}

TEST(Utilities, RoundDecimals) {
    // Halves go away from zero as the decimal text reads, not as the double is stored: 2.675 is
    // held as slightly less, yet must give 2.68, and -2.675 gives -2.68. 1e20 does not fit a
    // 64-bit integer and must come back unchanged.
    const std::pair<double, double> cases[] = {
        {3.14159, 3.14}, {2.678, 2.68}, {0, 0},         {2.675, 2.68},   {-2.675, -2.68},
        {1.005, 1.01},   {0.004, 0},    {0.005, 0.01},  {99.995, 100},   {123456.789, 123456.79},
        {2.5, 2.5},      {-0.001, 0},   {1e20, 1e20},   {1.0 / 3, 0.33}, {2.0 / 3, 0.67},
    };
    for (auto [x, expected] : cases) EXPECT_DOUBLE_EQ(lq::RoundDecimals(2, x), expected) << x;
    EXPECT_DOUBLE_EQ(lq::RoundDecimals(0, 2.5), 3);
    EXPECT_DOUBLE_EQ(lq::RoundDecimals(1, 0.96), 1.0);
}

TEST(Utilities, RandomPermutationContract) {
    std::vector<std::string> list = {"old", "lines"};
    // Both ends are included and the former content is replaced; a range whose end lies below its
    // start empties the list.
    lq::RandomPermutation(65, 68, list);
    std::vector<std::string> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"65", "66", "67", "68"}));

    lq::RandomPermutation(5, 4, list);
    EXPECT_TRUE(list.empty());

    lq::RandomPermutation(-2, 2, list);
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<std::string>{"-1", "-2", "0", "1", "2"}));
}

// Chi-square statistic of how often each order of 0..3 comes out of draw() in n draws.
template <class Draw>
double OrderChiSquare(int n, Draw draw) {
    std::map<std::string, int> counts;
    for (int i = 0; i < n; ++i) counts[draw()]++;
    double expected = n / 24.0, chi = 0;
    for (const auto& [order, count] : counts) chi += (count - expected) * (count - expected) / expected;
    // An order that never came out is not in the map, yet its term, (0 - expected) squared /
    // expected, equals expected. With 240000 draws expected is 10000, so a single missing order
    // already breaks the bound of 110.
    chi += (24 - int(counts.size())) * expected;   // orders never drawn
    return chi;
}

// 23 degrees of freedom: P(chi-square > 110) is about 1e-12, so the uniform case cannot flake,
// while a swap partner drawn from the whole range every step gives several thousand.
TEST(Utilities, RandomPermutationDrawsEveryOrderEquallyOften) {
    const int kDraws = 240000;
    const double kBound = 110;
    std::vector<std::string> list;
    double chi = OrderChiSquare(kDraws, [&] {
        lq::RandomPermutation(0, 3, list);
        return list[0] + list[1] + list[2] + list[3];
    });
    EXPECT_LT(chi, kBound);

    // The bound does catch the biased shuffle.
    std::mt19937 gen(12345);
    double biased = OrderChiSquare(kDraws, [&] {
        std::string a = "0123";
        // Four steps with four choices make 256 equally likely paths, which 24 orders cannot share
        // evenly, so some orders come out more often. The fixed seed gives the same draws in every
        // run.
        for (int i = 0; i < 4; ++i) std::swap(a[size_t(i)], a[std::uniform_int_distribution<size_t>(0, 3)(gen)]);
        return a;
    });
    EXPECT_GT(biased, kBound);
}

TEST(Utilities, RandomBelowStaysInRange) {
    EXPECT_EQ(lq::RandomBelow(0), 0u);
    EXPECT_EQ(lq::RandomBelow(1), 0u);
    std::vector<int> seen(7);
    for (int i = 0; i < 7000; ++i) {
        unsigned v = lq::RandomBelow(7);
        ASSERT_LT(v, 7u);
        seen[v]++;
    }
    // About 1000 hits are expected for each value with a standard deviation near 29, so a count of
    // 700 is out of reach of chance.
    for (int c : seen) EXPECT_GT(c, 700);
}

TEST(Utilities, NewGuidText) {
    std::string a = lq::NewGuidText(), b = lq::NewGuidText();
    EXPECT_NE(a, b);
    // 32 hex digits, 4 hyphens and 2 braces. The hyphens split the digits 8-4-4-4-12, so index 15
    // is the first digit of the third group.
    ASSERT_EQ(a.size(), 38u);
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (i == 0) EXPECT_EQ(c, '{');
        else if (i == 37) EXPECT_EQ(c, '}');
        else if (i == 9 || i == 14 || i == 19 || i == 24) EXPECT_EQ(c, '-');
        else EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << a;
    }
    EXPECT_EQ(a[15], '4');   // random (version 4)
}

TEST(Utilities, TrimAndAddresses) {
    EXPECT_EQ(lq::Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(lq::Trim("   "), "");
    EXPECT_EQ(lq::ResolveHost("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(lq::ResolveHost("localhost"), "127.0.0.1");
    EXPECT_EQ(lq::ResolveHost(""), "");
    EXPECT_TRUE(lq::IsIPv4(lq::GetLocalIP())) << lq::GetLocalIP();
}

// Links planted at the names the temporary files of the next writes could take: the writes make
// files of their own instead and leave the links' target alone.
TEST(Utilities, FilesAreReplacedWithoutWritingThroughPlantedLinks) {
    lqtest::TempDir dir;
    const std::string victim = dir / "victim.txt";
    { std::ofstream(victim) << "precious"; }
    auto plant = [&](const std::string& target) {
        // The links catch something only while the writers build temporary names from this
        // pattern, with the process id and a counter from 0 to 63; under another naming the test
        // would pass without touching them.
        for (int i = 0; i < 64; ++i)
            std::filesystem::create_symlink(victim, target + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(i));
    };
    const std::string text = dir / "out.txt";
    plant(text);
    ASSERT_TRUE(lq::ReplaceFileContents(text, "new contents"));
    lq::Dataset ds;
    ds.addField({"name", lq::FieldType::String, 20});
    ds.open();
    ds.append();
    ds.setValue("name", "x");
    ds.post();
    const std::string snap = dir / "out.test";
    plant(snap);
    std::string error;
    ASSERT_TRUE(lq::SaveSnapshotFile(ds, snap, &error)) << error;
    std::ifstream in(victim);
    std::string still;
    std::getline(in, still);
    EXPECT_EQ(still, "precious");
    lq::Dataset back;
    ASSERT_TRUE(lq::LoadSnapshotFile(back, snap, &error)) << error;
    EXPECT_EQ(back.asString("name"), "x");
}

// The kept worker runs the pieces handed over one after another, in order, on one thread other than
// the caller's; Run returns once its piece is done and throws again what the piece threw.
TEST(WorkerThread, RunsPiecesInOrderOnItsThreadAndPassesFailuresBack) {
    // worker is declared first and so destroyed last, after order and threads, which the pieces
    // hold by reference. The Run below has to finish the posted pieces before these locals go.
    lq::WorkerThread worker;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 50; ++i)
        worker.Post([&, i] {
            // Earlier pieces sleep longer, 50 microseconds for the first down to 1 for the last,
            // so pieces run side by side would tend to finish out of order.
            std::this_thread::sleep_for(std::chrono::microseconds(50 - i));
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    // Waits for the 50 posted pieces as well, since they were handed over before it. After that
    // order and threads can be read here without a lock.
    worker.Run([&] { order.push_back(50); });
    ASSERT_EQ(order.size(), 51u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    EXPECT_THROW(worker.Run([] { throw std::runtime_error("refused"); }), std::runtime_error);
    int after = 0;
    worker.Run([&] { after = 1; });   // the thread goes on after a failure
    EXPECT_EQ(after, 1);
}

}  // namespace
