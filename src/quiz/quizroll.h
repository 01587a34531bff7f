// The quiz competition without widgets: the chapters and types of a specialty's questions, the
// questions of one chapter and type, the random roll, stopping on a question (optionally never the
// same one twice) and revealing its answer once.
#pragma once

#include "data/dataaccess.h"
#include "data/dataset.h"

#include <functional>
#include <string>
#include <vector>

namespace lq {

class QuizRoll {
public:
    // A number in 0..n-1 (n > 0).
    using Random = std::function<unsigned(unsigned n)>;

    QuizRoll(DataAccess& data, std::string specCode);

    // Replaces the generator (a uniform one seeded from the clock by default).
    void SetRandom(Random random) { random_ = std::move(random); }

    // The chapters of the specialty, each once, in the store's order; false when the store
    // cannot be read. The buffer then holds no questions.
    bool Chapters(std::vector<std::string>& out);
    // The types of a chapter in the order of the type list file.
    bool Kinds(const std::string& chapter, std::vector<std::string>& out);
    // The questions of a chapter and type; the result is the loaded flag.
    bool Load(const std::string& chapter, const std::string& kind);
    bool Loaded() const { return loaded_; }
    int Count() const { return buffer_.recordCount(); }
    Dataset& Buffer() { return buffer_; }

    // Moves to question n (1-based) and answers the caption: two spaces, a random number that
    // differs from the last one shown, ". " and the question text.
    std::string Show(int n);
    // Record on display; 0 when none (before the first, after the all-drawn warning or a load).
    int Shown() const { return shown_; }
    // One step of the roll: shows a random question; false when nothing is loaded.
    bool Tick(std::string& caption);

    struct Stop {
        bool shown = false;      // a question was shown (caption holds it)
        bool allDrawn = false;   // every question was drawn before
        std::string caption;
    };
    // Stops on the question on display; without repeats, on the first question not drawn yet.
    // The question shown joins the drawn list.
    Stop StopHere(bool noRepeat);
    void ClearDrawn() { drawn_.clear(); }
    const std::vector<int>& Drawn() const { return drawn_; }

    // The text that reveals the answer of the question on display ("\r\n\r\n 答：" and the trimmed
    // answer); empty when no question is on display or its answer was revealed already.
    std::string RevealAnswer();
    // Nothing is on display any more (the labels were hidden or replaced).
    void Forget() { shown_ = 0; }

private:
    bool IsDrawn(int n) const;
    bool FetchList(const std::string& sql);

    DataAccess& data_;
    std::string spec_;
    Dataset buffer_;
    bool loaded_ = false;
    Random random_;
    std::vector<int> drawn_;
    int shown_ = 0;
    int lastNumber_ = 0;
    bool answered_ = false;
};

}  // namespace lq
