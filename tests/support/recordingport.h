// The user port of plain logic for tests: records every box, answers the Yes/No questions from a
// script (an unscripted question fails the test) and counts the progress calls.
#pragma once

#include "core/userport.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace lqtest {

// Port is lq::UserPort or an extension of it.
template <class Port = lq::UserPort>
class RecordingPort : public Port {
public:
    std::vector<std::string> infos, asked;
    std::deque<bool> answers;
    int max = -1, pos = -1, pumps = 0, finished = 0;
    bool cancel = false;

    void info(const std::string& t) override { infos.push_back(t); }
    bool ask(const std::string& t) override {
        asked.push_back(t);
        if (answers.empty()) {
            ADD_FAILURE() << "unscripted question: " << t;
            return false;
        }
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void start(int m) override { max = m, pos = 0; }
    void position(int p) override { pos = p; }
    void finish() override { ++finished; }
    void pump() override { ++pumps; }
    bool cancelled() const override { return cancel; }
};

}  // namespace lqtest
