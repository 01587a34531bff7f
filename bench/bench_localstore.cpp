// Local store benchmarks.
//   bench_localstore make DIR ROWS        DIR/data/mydb.db with ROWS questions of specialty "jsj"
//                                         (and ROWS/5 of "kuaiji")
//   bench_localstore query DIR SQL [RUNS] best time of LocalQuery (the snapshot in memory)
//   bench_localstore inserts DIR ROWS     ROWS inserts through SaveDatasetRow, one call per row
#include "core/utilities.h"
#include "data/dataaccess.h"
#include "data/localstore.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The steady clock never jumps when the system time is set, so differences stay valid.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The index counts from 0 and the printed number from 1, so index 0 gives question 1. Make and
// Inserts share this text, which keeps their rows alike.
std::string QuestionText(int i) {
    std::string ti = std::to_string(i + 1) + "、下列关于岚桥考试系统的说法中，正确的是哪一项？";
    ti += "\r\nA、第一项说法\r\nB、第二项说法\r\nC、第三项说法\r\nD、第四项说法";
    return ti;
}

// Only the data folder is created, so dir itself must exist. If data is already there, mkdir fails
// harmlessly and the connection check decides. Nothing here empties the table before inserting.
int Make(const std::string& dir, int rows) {
    ::mkdir((dir + "/data").c_str(), 0755);
    lq::TDM store(dir);
    if (!store.connected()) {
        std::fprintf(stderr, "%s\n", store.lastError().c_str());
        return 1;
    }
    if (!store.LocalExecute("begin")) return 1;
    // Integer division: 1000 rows give 1200 in all, and fewer than 5 give no "kuaiji" questions.
    int total = rows + rows / 5;
    for (int i = 0; i < total; ++i) {
        std::string spec = i < rows ? "jsj" : "kuaiji";
        // Chapter, kind and picture follow from the index alone. Index 50 falls in chapter 11 (50
        // % 20 + 1), is a 填空题 (50 % 3 is 2) and, being a multiple of 50, carries 300 random bytes
        // as its picture; most rows have null there.
        std::string sql = "insert into questions(primaryguid,Spec,kemu,kind,ti,daan,dati,fz,df,picture) values(" +
                          lq::Quoted(lq::NewGuidText()) + "," + lq::Quoted(spec) + "," +
                          lq::Quoted("第" + std::to_string(i % 20 + 1) + "章") + "," +
                          lq::Quoted(i % 3 == 0 ? "单选题" : (i % 3 == 1 ? "判断题" : "填空题")) + "," +
                          lq::Quoted(QuestionText(i)) + ",'A',' ','2.5','0'," +
                          (i % 50 == 0 ? "randomblob(300)" : "null") + ")";
        // A failed insert leaves before the commit, so the batch is not kept in part.
        if (!store.LocalExecute(sql)) {
            std::fprintf(stderr, "%s\n", store.lastError().c_str());
            return 1;
        }
    }
    if (!store.LocalExecute("commit")) return 1;
    return 0;
}

// runs must be at least 1, since with 0 both best times keep their starting value of 1e9.
int Query(const std::string& dir, const std::string& sql, int runs) {
    lq::TDM store(dir);
    // The snapshot buffer is what FetchDataset uses; the string overload copies it once more.
    double best = 1e9, bestString = 1e9;
    size_t bytes = 0;
    for (int r = 0; r < runs; ++r) {
        // A new buffer for each run keeps one run from reusing the memory of another.
        lq::SnapshotBuffer out;
        auto t0 = std::chrono::steady_clock::now();
        if (!store.LocalQuery(sql, out)) {
            std::fprintf(stderr, "%s\n", store.lastError().c_str());
            return 1;
        }
        best = std::min(best, Seconds(t0));
        bytes = out.size();
    }
    for (int r = 0; r < runs; ++r) {
        std::string out;
        auto t0 = std::chrono::steady_clock::now();
        if (!store.LocalQuery(sql, out)) return 1;
        bestString = std::min(bestString, Seconds(t0));
    }
    // Prints the best seconds into the buffer, the snapshot size in bytes, then the best seconds
    // into a string.
    std::printf("%.4f %zu %.4f\n", best, bytes, bestString);
    return 0;
}

int Inserts(const std::string& dir, int rows) {
    ::mkdir((dir + "/data").c_str(), 0755);
    lq::TDM store(dir);
    // da holds a bare pointer to store, which is declared first and therefore outlives it.
    lq::DataAccess da;
    da.local = &store;
    lq::Dataset ds;
    // The clock also covers FetchEmpty and the building of each row, not just the saving.
    auto t0 = std::chrono::steady_clock::now();
    if (!da.FetchEmpty("questions", ds)) return 1;
    int ok = 0;
    for (int i = 0; i < rows; ++i) {
        ds.append();
        ds.setValue("primaryguid", lq::NewGuidText());
        ds.setValue("Spec", "jsj");
        ds.setValue("kemu", "第一章");
        ds.setValue("kind", "单选题");
        ds.setValue("ti", QuestionText(i));
        ds.setValue("daan", "A");
        ds.setValue("dati", " ");
        ds.setValue("fz", "0");
        ds.setValue("df", "0");
        ds.post();
        // A row that fails does not stop the loop; it shows in the total, and the exit status is 0
        // only if ok equals rows. Unlike Make, this loop opens no transaction of its own.
        ok += da.SaveDatasetRow("questions", ds);
    }
    double t = Seconds(t0);
    std::printf("%d of %d rows saved in %.3f s\n", ok, rows, t);
    return ok == rows ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    // The counts include the program name. SQL must arrive as one quoted argument, or the count is
    // wrong and the usage text appears with status 2, while failed work returns 1.
    if (cmd == "make" && argc == 4) return Make(argv[2], std::atoi(argv[3]));
    if (cmd == "query" && (argc == 4 || argc == 5)) return Query(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 5);
    if (cmd == "inserts" && argc == 4) return Inserts(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: bench_localstore make DIR ROWS | query DIR SQL [RUNS] | inserts DIR ROWS\n");
    return 2;
}
