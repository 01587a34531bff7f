// Writes a questions snapshot for the copy benchmark: N rows of about 2.8 KB of text,
// one in ten with a 300-byte picture.
//   make_questions OUT [ROWS]
#include "core/utilities.h"
#include "data/snapshot.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Fills one in-memory dataset and saves it as a snapshot. The columns are set before the dataset
// is opened, each row runs from append to post, and the change log is merged once after the last
// row and before the save. Without an output path it exits with 2, after a failed save with 1.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_questions OUT [ROWS]\n");
        return 2;
    }
    int rows = argc > 2 ? std::atoi(argv[2]) : 40000;
    lq::Dataset ds;
    auto S = [](const char* n, uint16_t size) { return lq::FieldDef{n, lq::FieldType::String, size, false, {}}; };
    ds.setFields({S("primaryguid", 50), {"randid", lq::FieldType::Integer, 0, false, {}}, S("Spec", 50),
                  S("kemu", 50), S("kind", 30), {"ti", lq::FieldType::Memo, 0, false, {}},
                  {"daan", lq::FieldType::Memo, 0, false, {}}, {"dati", lq::FieldType::Memo, 0, false, {}},
                  S("fz", 20), S("df", 20), {"picture", lq::FieldType::Blob, 0, false, {}}});
    ds.open();
    std::string stem = "下列关于岚桥考试系统的说法中，正确的是哪一项？请仔细阅读题干并选择最恰当的答案。";
    std::string picture(300, '\0');
    // 7 and 256 share no factor, so the first 256 bytes take each byte value once, zero included,
    // and the last 44 repeat the start.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = char(i * 7);
    for (int i = 0; i < rows; ++i) {
        std::string ti = std::to_string(i + 1) + "、";
        while (ti.size() < 2500) ti += stem;
        ti += "\r\nA、第一项\r\nB、第二项\r\nC、第三项\r\nD、第四项";
        ds.append();
        ds.setValue("primaryguid", lq::NewGuidText());
        ds.setValue("Spec", "jsj");
        ds.setValue("kemu", "第" + std::to_string(i % 20 + 1) + "章");
        ds.setValue("kind", i % 3 == 0 ? "单选题" : (i % 3 == 1 ? "判断题" : "填空题"));
        ds.setValue("ti", ti);
        ds.setValue("daan", "A");
        ds.setValue("fz", "2.5");
        if (i % 10 == 0) ds.setValue("picture", picture);
        ds.post();
    }
    ds.mergeChangeLog();
    std::string err;
    if (!lq::SaveSnapshotFile(ds, argv[1], &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    return 0;
}
