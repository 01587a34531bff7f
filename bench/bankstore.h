// A large bank for the GUI benchmarks: the local store of specialty BENCH with ROWS questions
// (about 2.8 KB of text each, one in ten with a 300-byte picture; half of them single choice, the
// rest judgement and fill-in; chapters 第1章 to 第20章), made once with one transaction, and the
// user "tester" (permission digit 3) for the runs against examserver. And the memory figures of
// /proc/self/status.
#pragma once

#include "core/utilities.h"
#include "data/localstore.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace lqbench {

inline long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return 0;
}

// The store of specialty BENCH, made once with one transaction.
inline bool MakeBankStore(const std::filesystem::path& dir, int rows) {
    const auto db = dir / "data" / "mydb.db";
    if (std::filesystem::exists(db)) return true;
    std::filesystem::create_directories(dir / "data");
    { lq::TDM create(dir.string()); }   // the eight tables
    sqlite3* h = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) return false;
    sqlite3_exec(h, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h,
                       "insert into questions(primaryguid,randid,Spec,kemu,kind,ti,daan,fz,picture) "
                       "values(?,?,'BENCH',?,?,?,?,'2',?)",
                       -1, &st, nullptr);
    const std::string stem = "下列关于岚桥考试系统的说法中，正确的是哪一项？请仔细阅读题干并选择最恰当的答案。";
    std::string picture(300, '\0');
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = char(i * 7);
    for (int i = 0; i < rows; ++i) {
        std::string ti = std::to_string(i + 1) + "、";
        if (i % 5000 == 4998) ti += "寻找标记";   // ten in the choice type
        while (ti.size() < 2750) ti += stem;
        ti += "\r\nA、第一项\r\nB、第二项\r\nC、第三项\r\nD、第四项";
        const std::string guid = lq::NewGuidText();
        const std::string kemu = "第" + std::to_string(i % 20 + 1) + "章";
        const char* kind = i % 2 == 0 ? "单项选择" : (i % 4 == 1 ? "判断" : "填空");
        sqlite3_bind_text(st, 1, guid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, i);
        sqlite3_bind_text(st, 3, kemu.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, kind, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 5, ti.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 6, "A", -1, SQLITE_TRANSIENT);
        if (i % 10 == 0) sqlite3_bind_blob(st, 7, picture.data(), int(picture.size()), SQLITE_TRANSIENT);
        else sqlite3_bind_null(st, 7);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(h, "insert into users(primaryguid,uname,upwd,limitpower) values('{U1}','tester','x','0010000000')",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(h, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    return true;
}

}  // namespace lqbench
