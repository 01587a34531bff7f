// The small example of the item-analysis tests: five candidates, four questions, every figure
// computed by hand below.
#pragma once

#include "analysis/itemstats.h"

#include <string>
#include <vector>

namespace lqtest {

using lq::AnswerFact;
using lq::AttemptFact;
using lq::QuestionFact;

inline constexpr double kTol = 1e-4;   // the hand figures below are written to five or six places

// Five candidates, four questions (total 10 points). Earned points:
//
//            Q1 单选(2)  Q2 多选(2)  Q3 判断(1)  Q4 简答(5)   T
//   s1          2          2           1          5         10
//   s2          2          0           1          4          7
//   s3          2          2           0          2          6
//   s4          2          0           1          1          4
//   s5          0          2           -          1          3     (s5 gave no answer to Q3)
//
// Test: mean 30/5 = 6, median 6, highest 10, lowest 3. Deviations 4,1,0,-2,-3: Σd² = 30,
//   V(T) = 30/4 = 7.5, SD = √7.5 = 2.738613.
//   m2 = 6, m3 = (64+1+0-8-27)/5 = 6, m4 = (256+1+0+16+81)/5 = 70.8
//   skewness = [25/(4·3)·6] / 7.5^1.5 = 12.5 / 20.539596 = 0.608581
//   kurtosis = [25/(4·3·2)·(6·70.8 − 3·4·36)] / 7.5² = (25/24·−7.2) / 56.25 = −7.5/56.25 = −0.133333
// Items (V with S − 1):
//   Q1 x = 2,2,2,2,0  mean 1.6 facility .8  V = 3.2/4 = .8   SD/2 = .447214
//   Q2 x = 2,0,2,0,2  mean 1.2 facility .6  V = 4.8/4 = 1.2  SD/2 = .547723
//   Q3 x = 1,1,0,1,0  mean .6  facility .6  V = 1.2/4 = .3   SD/1 = .547723
//   Q4 x = 5,4,2,1,1  mean 2.6 facility .52 V = 13.2/4 = 3.3 SD/5 = .363318
//   α = 4/3·(1 − (.8+1.2+.3+3.3)/7.5) = 4/3·(1.9/7.5) = .337778; KR-20 undefined (Q4 is not right/wrong)
//   error ratio = √(1 − .337778) = .813770; standard error = 2.738613·.813770 = 2.228594
// Rest of the test X = T − x and the discrimination r(x, X):
//   Q1 X = 8,5,4,2,3 mean 4.4: C = 2.8/4 = .7, V(X) = 21.2/4 = 5.3, r = .7/√(.8·5.3) = .339950
//      sorted pairs (0,2)(2,3)(2,4)(2,5)(2,8): Cmax = 4.8/4 = 1.2, efficiency = .7/1.2 = .583333
//   Q2 X = 8,7,4,4,1 mean 4.8: C = −2.8/4 = −.7, V(X) = 30.8/4 = 7.7, r = −.7/√(1.2·7.7) = −.230283
//      sorted pairs (0,1)(0,4)(2,4)(2,7)(2,8): Cmax = 9.2/4 = 2.3, efficiency = −.7/2.3 = −.304348
//   Q3 X = 9,6,6,3,3 mean 5.4: C = 1.8/4 = .45, V(X) = 25.2/4 = 6.3, r = .45/√(.3·6.3) = .327327
//      sorted pairs (0,3)(0,3)(1,6)(1,6)(1,9): Cmax = 4.8/4 = 1.2, efficiency = .375
//   Q4 X = 5,3,4,3,2 mean 3.4: C = 5.8/4 = 1.45, V(X) = 5.2/4 = 1.3, r = 1.45/√(3.3·1.3) = .700065
//      sorted pairs (1,2)(1,3)(2,3)(4,4)(5,5): Cmax = 7.8/4 = 1.95, efficiency = 1.45/1.95 = .743590
// 得分率 over those who answered: Q1 8/10 = .8, Q2 (s4 left it blank) 6/8 = .75, Q3 (s5 gave
// none, s3 a wrong one) 3/4 = .75, Q4 13/25 = .52.
// Lines: pass 6 points → 10,7,6 = 3/5; excellent 8.5 → 10 = 1/5. Bands of 1 point: 3,4,6,7 and 10 (top band).
// Review: only Q2 (discrimination < .2).
struct HandExample {
    std::vector<QuestionFact> questions = {
        {"q1", "单选题", "下列哪一个是乙？\nA. 甲  B. 乙  C. 丙  D. 丁", "B【解析：乙就是乙】", 2},
        {"q2", "多选题", "下列哪些是元音字母？", "AC", 2},
        {"q3", "判断题", "地球是圆的。", "对", 1},
        {"q4", "简答题", "简述作文的要点。", "立意、结构、语言", 5},
    };
    std::vector<AttemptFact> attempts = {
        {101, "s1", "张一", "2026-12-01 08:00", "2026-12-01 08:40", 2400, 10},
        {102, "s2", "张二", "2026-12-01 08:00", "2026-12-01 08:35", 2100, 7},
        {103, "s3", "张三", "2026-12-01 08:00", "2026-12-01 08:30", 1800, 6},
        {104, "s4", "张四", "2026-12-01 08:00", "2026-12-01 08:50", 3000, 4},
        {105, "s5", "张五", "2026-12-01 08:00", "2026-12-01 08:20", 1200, 3},
        {106, "s6", "张六", "2026-12-01 08:00", "2026-12-01 08:01", 60, 0},   // kept no answers
    };
    std::vector<AnswerFact> answers;

    void Add(int64_t attempt, const char* qkey, const char* answer, double grade) {
        const QuestionFact* q = nullptr;
        for (const QuestionFact& f : questions)
            if (f.qkey == qkey) q = &f;
        answers.push_back({attempt, "s" + std::to_string(attempt - 100), qkey, q ? q->kind : "", q ? q->points : 1,
                           q ? q->key : "", answer, grade});
    }
    HandExample() {
        Add(101, "q1", "B", 1), Add(101, "q2", "AC", 1), Add(101, "q3", "对", 1), Add(101, "q4", "立意结构语言", 1);
        Add(102, "q1", "B", 1), Add(102, "q2", "A", 0), Add(102, "q3", "对", 1), Add(102, "q4", "立意结构", 0.8);
        Add(103, "q1", "b", 1), Add(103, "q2", "CA", 1), Add(103, "q3", "错", 0), Add(103, "q4", "立意", 0.4);
        Add(104, "q1", "B", 1), Add(104, "q2", "", 0), Add(104, "q3", "对", 1), Add(104, "q4", "语言", 0.2);
        Add(105, "q1", "C", 0), Add(105, "q2", "A,C", 1), Add(105, "q4", "结构", 0.2);
        Add(999, "q1", "A", 0);   // an attempt not in the list
    }
};

}  // namespace lqtest
