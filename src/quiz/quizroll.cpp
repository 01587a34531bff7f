/*
 * Runs the quiz on one buffer that holds either a list of chapters or types, or the questions of
 * one type; the loaded flag tells which. Load must succeed before a tick, a stop or a reveal has
 * any effect. A tick moves the buffer to a random record, a stop starts from that record, and a
 * reveal reads the answer of the one on display. Drawn questions are remembered by record number,
 * so the list is valid for one load.
 */
#include "quiz/quizroll.h"

#include "bank/questiontext.h"
#include "core/utilities.h"
#include "data/schema.h"
#include "question/questionlogic.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>

namespace lq {

QuizRoll::QuizRoll(DataAccess& data, std::string specCode) : data_(data), spec_(std::move(specCode)) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch()).count();
    // Shared, because std::function copies its target: copies of the generator then advance one
    // engine instead of repeating the same numbers.
    auto engine = std::make_shared<std::mt19937>(unsigned(ms) ^ std::random_device{}());
    // n must be above 0; n - 1 would wrap to the largest unsigned value.
    random_ = [engine](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(*engine); };
}

bool QuizRoll::FetchList(const std::string& sql) {
    // The buffer is refilled with a list: whatever questions it held are gone.
    loaded_ = false;
    shown_ = 0;
    return data_.FetchDataset(sql, buffer_);
}

bool QuizRoll::Chapters(std::vector<std::string>& out) {
    out.clear();
    if (!FetchList("select distinct kemu from questions where spec=" + Quoted(spec_))) return false;
    for (buffer_.first(); !buffer_.eof(); buffer_.next()) {
        std::string chapter = buffer_.asString(col::kemu);
        if (std::find(out.begin(), out.end(), chapter) == out.end()) out.push_back(std::move(chapter));
    }
    return true;
}

bool QuizRoll::Kinds(const std::string& chapter, std::vector<std::string>& out) {
    out.clear();
    if (!FetchList("select distinct kind from questions where spec=" + Quoted(spec_) + " and kemu=" + Quoted(chapter)))
        return false;
    std::vector<std::string> kinds;
    for (buffer_.first(); !buffer_.eof(); buffer_.next()) kinds.push_back(buffer_.asString(col::kind));
    out = OrderKinds(kinds, ReadTypeList());
    return true;
}

// Leaves the drawn list alone, so a caller changing the type must call ClearDrawn.
bool QuizRoll::Load(const std::string& chapter, const std::string& kind) {
    loaded_ = false;
    shown_ = 0;
    loaded_ = data_.FetchDataset("select * from questions where spec=" + Quoted(spec_) + " and kemu=" +
                                     Quoted(chapter) + " and kind=" + Quoted(kind),
                                 buffer_);
    return loaded_;
}

std::string QuizRoll::Show(int n) {
    int number = 1 + int(random_(1000));
    // 7 becomes 8, and 1000 becomes 1000 % 1000 + 1 = 1, so the number stays in 1..1000.
    if (number == lastNumber_) number = number % 1000 + 1;   // the same question never shows the same number twice running
    lastNumber_ = number;
    buffer_.setRecNo(n);
    // Read back from the buffer, so it names the record really reached.
    shown_ = buffer_.recNo();
    answered_ = false;
    return "  " + std::to_string(number) + ". " + buffer_.asString(col::ti);
}

bool QuizRoll::Tick(std::string& caption) {
    if (!loaded_ || !buffer_.active() || buffer_.isEmpty()) return false;
    caption = Show(1 + int(random_(unsigned(Count()))));
    return true;
}

bool QuizRoll::IsDrawn(int n) const { return std::find(drawn_.begin(), drawn_.end(), n) != drawn_.end(); }

QuizRoll::Stop QuizRoll::StopHere(bool noRepeat) {
    Stop stop;
    if (!loaded_ || !buffer_.active() || buffer_.isEmpty()) return stop;
    int i = buffer_.recNo();
    if (noRepeat && IsDrawn(i)) {
        // Searches from the first record: with 1, 2 and 4 drawn, a stop on 4 shows 3.
        i = 1;
        while (i <= Count() && IsDrawn(i)) ++i;
        if (i > Count()) {
            stop.allDrawn = true;
            // The warning replaces the question, so there is no answer to reveal.
            shown_ = 0;
            return stop;
        }
    }
    stop.caption = Show(i);
    stop.shown = true;
    // Also recorded when repeats are allowed, so a later stop without repeats knows these
    // questions; the test keeps each number in the list once.
    if (!IsDrawn(i)) drawn_.push_back(i);
    return stop;
}

std::string QuizRoll::RevealAnswer() {
    if (!loaded_ || shown_ == 0 || answered_ || shown_ > Count()) return {};
    buffer_.setRecNo(shown_);
    // Blocks a second reveal until Show resets it.
    answered_ = true;
    return "\r\n\r\n 答：" + Trim(buffer_.asString(col::daan));
}

}  // namespace lq
