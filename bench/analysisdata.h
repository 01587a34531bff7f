// The score-report benchmarks' data: a 100-question paper sat by 2,000 candidates (200,000 answers).
// Sixty single-choice questions of 2 points, twenty multiple-choice of 3, twenty short answers of
// 5 graded in fifths; each candidate has an ability and each question a difficulty, so the figures
// look like a real class's.
#pragma once

#include "analysis/itemstats.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace lqbench {

// Builds the whole input in memory in two passes: first the questions, then for each candidate an
// attempt and one answer per question. The answer copies its question's key, kind and points, so
// the two lists join on qkey and attempt. Every random figure comes from one generator with a
// fixed seed, so repeated runs with the same standard library give the same data; adding, dropping
// or moving a draw changes everything drawn after it.
inline lq::AnalysisInput MakeAnalysisInput(int candidates = 2000, int questions = 100) {
    lq::AnalysisInput in;
    std::mt19937 rng(2026);
    std::normal_distribution<double> ability(0, 1);
    std::uniform_real_distribution<double> u(0, 1);
    for (int q = 0; q < questions; ++q) {
        lq::QuestionFact f;
        f.qkey = "{Q" + std::to_string(q) + "-0000-0000}";
        // Integer shares of the paper: with 100 questions, 0 to 59 are kind 0, 60 to 79 kind 1 and
        // 80 to 99 kind 2, so full marks are 120 + 60 + 100 = 280.
        const int kind = q < questions * 6 / 10 ? 0 : q < questions * 8 / 10 ? 1 : 2;
        f.kind = kind == 0 ? "单项选择题" : kind == 1 ? "多项选择题" : "简答题";
        f.points = kind == 0 ? 2 : kind == 1 ? 3 : 5;
        f.text = std::to_string(q + 1) + ".在 TCP/IP 协议中,负责把 IP 地址解析为物理地址的协议是哪一个?\n"
                 "A. ARP 地址解析协议 B. RARP 反向地址解析 C. ICMP 控制报文协议 D. IGMP 组管理协议";
        f.key = kind == 0 ? std::string(1, char('A' + q % 4)) : kind == 1 ? "ABD" : "地址解析协议把 IP 地址变成物理地址";
        in.questions.push_back(f);
    }
    in.answers.reserve(size_t(candidates) * size_t(questions));
    for (int s = 0; s < candidates; ++s) {
        lq::AttemptFact a;
        a.attempt = 100000 + s;
        a.candidate = "stu" + std::to_string(s);
        a.name = "考生" + std::to_string(s);
        a.started = "2026-12-01 08:00:00";
        a.handedIn = "2026-12-01 09:30:00";
        a.seconds = 3000 + int(u(rng) * 2400);
        const double ab = ability(rng);
        for (int q = 0; q < questions; ++q) {
            const lq::QuestionFact& f = in.questions[size_t(q)];
            // Spreads difficulty from -2 to just under 2 without sorting the paper by it. As 37
            // and 100 share no factor, 100 questions get 100 different values; question 1 gives -2
            // + 4 * 37 / 100 = -0.52.
            const double difficulty = -2 + 4.0 * ((q * 37) % questions) / questions;
            // Logistic curve: ability equal to difficulty gives 0.5, and one unit above it about
            // 0.85.
            const double p = 1 / (1 + std::exp(-1.7 * (ab - difficulty)));
            lq::AnswerFact x;
            x.attempt = a.attempt;
            x.candidate = a.candidate;
            x.qkey = f.qkey;
            x.kind = f.kind;
            x.points = f.points;
            x.key = f.key;
            if (f.kind == "简答题") {
                // The grade is a share from 0 to 1, not points. With p = 0.6 and a draw of 0.8 the
                // sum is 0.75, times 5 is 3.75, rounded to 4, so the grade is 0.8, worth 4 of the
                // 5 points.
                x.grade = std::round(std::clamp(p + (u(rng) - 0.5) * 0.5, 0.0, 1.0) * 5) / 5;
                x.answer = x.grade > 0.5 ? f.key : "不知道";
            } else {
                const bool right = u(rng) < p;
                x.grade = right ? 1 : 0;
                x.answer = right ? f.key : std::string(1, char('A' + int(u(rng) * 4)));
            }
            a.score += x.grade * f.points;
            in.answers.push_back(std::move(x));
        }
        // Added after the question loop because a.score is summed there and the list takes a copy.
        in.attempts.push_back(a);
    }
    return in;
}

}  // namespace lqbench
