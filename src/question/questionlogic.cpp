// Grading, option shuffling, answer texts, type order, clock and the question index.
#include "question/questionlogic.h"

#include "bank/questiontext.h"
#include "core/userport.h"
#include "core/utilities.h"
#include "data/schema.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_map>

namespace lq {

namespace {

// Text from this bracket onward is explanation, not answer: grading and the tick marks look only
// at what stands before it.
constexpr std::string_view kAnnotation = "【";
constexpr std::string_view kFullSpace = "\xE3\x80\x80";   // U+3000 "　"

// Length in bytes of the UTF-8 character at s[i]; a stray byte counts as one character.
size_t CharLen(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the expected length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4.
    // Continuation bytes and invalid lead bytes fall through to 1.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text counts byte by byte, so callers can take substr(i,
    // n) and advance by n without passing the end.
    if (i + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// what must not be empty: an empty pattern is found at pos again and again, and the loop would
// never end.
std::string EraseAll(std::string s, std::string_view what) {
    size_t pos = 0;
    while ((pos = s.find(what, pos)) != std::string::npos) s.erase(pos, what.size());
    return s;
}

std::string_view BeforeAnnotation(std::string_view s) {
    const size_t p = s.find(kAnnotation);
    return p == std::string_view::npos ? s : s.substr(0, p);
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// The option separators after an option letter.
bool IsSeparator(std::string_view ch) {
    return ch == "." || ch == " " || ch == "、" || ch == "．" || ch == kFullSpace;
}

// Does the character at position i of chars start option `letter` (either case, then a separator;
// the end of the text counts as a half-width space)?
bool StartsOption(const std::vector<std::string_view>& chars, size_t i, char letter) {
    // The size test comes first so that only one-byte characters are compared with the letter.
    if (chars[i].size() != 1 || UpperAscii(chars[i][0]) != letter) return false;
    return i + 1 >= chars.size() || IsSeparator(chars[i + 1]);
}

// The characters of text as views into it (no copies: a practice re-letters tens of thousands).
std::vector<std::string_view> CharViews(std::string_view text) {
    std::vector<std::string_view> out;
    // The byte count is an upper bound on the number of characters, so the vector never
    // reallocates while filling.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = CharLen(text, i);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace

// --- characters ---

void SplitChars(std::string_view text, std::vector<std::string>& list) {
    // Appends to list without clearing it. Line breaks are dropped, so they count neither as
    // characters of a key nor of an answer.
    for (size_t i = 0; i < text.size();) {
        const size_t n = CharLen(text, i);
        if (!(n == 1 && (text[i] == '\r' || text[i] == '\n'))) list.emplace_back(text.substr(i, n));
        i += n;
    }
}


// --- grading ---

namespace {

// The answer as grading compares it: before the annotation, without spaces and punctuation.
std::string GradingText(std::string_view text) {
    static const std::string_view kDropped[] = {
        "，", "。", "？", "；", "、", "（", "）", "［", "］", "[", "]", ",", ".", "?", ";", "\\", "(", ")",
        "《", "》", "<", ">"};
    // The annotation goes first, so nothing in the explanation can count towards the grade.
    std::string s = EraseAll(EraseAll(std::string(BeforeAnnotation(text)), " "), kFullSpace);
    for (std::string_view d : kDropped) s = EraseAll(std::move(s), d);
    return s;
}

}  // namespace

// The grade is the share of key units found, times found units per answer character, so both gaps
// and padding cost points. For a free-text kind, key 天地人 gives the units 天地, 地人 and 人. Answer 天地
// matches one: 1/3 * 1/2 = 0.17. Answer 天地人和 matches all three: 3/3 * 3/4 = 0.75.
double GradeAnswer(std::string_view key, std::string_view answer, std::string_view kind) {
    const std::string k = GradingText(key), a = GradingText(answer);
    std::vector<std::string> K, A;
    SplitChars(k, K);
    SplitChars(a, A);
    // Also keeps the divisions below from dividing by zero. A key that holds nothing but an
    // annotation or punctuation therefore grades 0.
    if (K.empty() || A.empty()) return 0;
    const bool single = IsJudgeKind(kind) || IsChoiceKind(kind);
    int found = 0;
    for (size_t i = 0; i < K.size(); ++i) {
        // Judge and choice keys are matched letter by letter, so order does not matter: key AC
        // accepts CA. Other kinds use overlapping pairs, which reward characters in the right
        // sequence; the last character has no successor and stands alone.
        const std::string unit = (single || i + 1 == K.size()) ? K[i] : K[i] + K[i + 1];
        if (a.find(unit) != std::string::npos) ++found;
    }
    const double g = (double(found) / double(K.size())) * (double(found) / double(A.size()));
    // All or nothing for these kinds: key AC with answer ABC gives 2/2 * 2/3 and so 0. The exact
    // comparison works because equal counts divide to exactly 1.0.
    if (IsFillKind(kind) || single) return g == 1.0 ? 1.0 : 0.0;
    // For example, key 天天天 with answer 天天 finds all three units and would give 3/3 * 3/2 = 1.5.
    return std::min(g, 1.0);   // a key whose pairs repeat must not earn more than the question
}

std::string GradeText(double grade) { return DecimalText(grade); }

std::string GradeText2(double grade) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", grade);
    return buf;
}

// --- options ---

Permutation RandomOptionOrder() {
    return [](int n) {
        std::vector<std::string> list;
        // The codes are the letters' character values, 65 for A up to 64 + n. ShuffleOptions
        // checks them against that same range.
        RandomPermutation(65, 64 + n, list);
        std::vector<int> codes;
        codes.reserve(list.size());
        for (const auto& s : list) codes.push_back(std::stoi(s));
        return codes;
    };
}

// Re-letters the options and carries the key along. With ti "题 A.甲 B.乙", key A and permutation 66,
// 65, option 甲 becomes B and 乙 becomes A: the result is "题", "A.乙" and "B.甲" on separate lines,
// with key B. Whenever the text or the permutation does not fit, both strings come back unchanged.
ShuffledQuestion ShuffleOptions(std::string_view ti, std::string_view daan, const Permutation& permute) {
    const std::vector<std::string_view> chars = CharViews(ti);
    size_t start = chars.size();
    for (size_t i = 0; i < chars.size(); ++i)
        if (StartsOption(chars, i, 'A')) {
            start = i;
            break;
        }
    // No option A, or one at the very first character with no question text before it: nothing is
    // shuffled.
    if (start == chars.size() || start == 0) return {std::string(ti), std::string(daan)};

    // The views point into ti, so subtracting the data pointers gives the byte offset of option A.
    // This holds only while chars are views and not copies.
    const std::string_view head = ti.substr(0, size_t(chars[start].data() - ti.data()));
    std::vector<std::string> options;
    std::string collecting;
    char expected = 'A';
    for (size_t i = start; i < chars.size(); ++i) {
        // Only the next letter in sequence opens an option, so an "A." inside the text of option B
        // stays part of that text. The limit at Z keeps n at 26 or less.
        if (expected <= 'Z' && StartsOption(chars, i, expected)) {
            // collecting is empty here only at option A. Later options have at least their
            // predecessor's separator in it, because the separator is collected together with the
            // option text.
            if (!collecting.empty()) options.push_back(std::move(collecting));
            collecting.clear();
            ++expected;
            continue;
        }
        collecting += chars[i];   // as written: Latin letters keep their case
    }
    // The last option has no following letter to close it. It is pushed even when empty, so that n
    // equals the number of letters passed.
    options.push_back(std::move(collecting));

    const int n = int(options.size());
    std::vector<int> perm = permute(n);
    if (int(perm.size()) != n) return {std::string(ti), std::string(daan)};
    // newLetter[i]: the letter of the option formerly lettered 'A' + i.
    std::vector<char> newLetter(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        // Only the range is checked here. permute must also return each code exactly once, or two
        // options would share a letter.
        if (perm[size_t(i)] < 'A' || perm[size_t(i)] >= 'A' + n) return {std::string(ti), std::string(daan)};
        newLetter[size_t(i)] = char(perm[size_t(i)]);
    }

    // The key: upper-case option letters anywhere are mapped; lower-case ones only before the
    // annotation, where they are key letters written small.
    const AnswerParts parts = SplitAnnotation(daan);
    auto mapLetter = [&](char c, bool lowerToo) -> char {
        const char u = lowerToo ? UpperAscii(c) : c;
        // Letters beyond the last option are returned as they are. Bytes of multi-byte characters
        // lie outside A to Z, so going through the text byte by byte leaves them intact.
        if (u >= 'A' && u < 'A' + n) return newLetter[size_t(u - 'A')];
        return c;
    };
    std::string letters;
    for (char c : parts.head)
        if (const char m = mapLetter(c, true); m >= 'A' && m <= 'Z') letters += m;
    // Mapping can break the alphabetical order: with A to D and C to B, key AC becomes DB and is
    // stored as BD. Spaces, punctuation and other characters before the annotation were left out
    // above.
    std::sort(letters.begin(), letters.end());
    std::string tail;
    for (char c : parts.tail) tail += mapLetter(c, false);

    std::vector<std::pair<char, std::string>> lettered;
    for (int i = 0; i < n; ++i) lettered.emplace_back(newLetter[size_t(i)], newLetter[size_t(i)] + Trim(options[size_t(i)]));
    // Sorting by the new letter makes the options read A, B, C again, each now with different
    // text.
    std::sort(lettered.begin(), lettered.end());
    ShuffledQuestion out;
    out.ti = Trim(head);
    for (const auto& [letter, text] : lettered) out.ti += "\r\n" + text;
    out.daan = letters + tail;
    return out;
}

// --- answer texts ---

AnswerParts SplitAnnotation(std::string_view text) {
    const size_t p = text.find(kAnnotation);
    if (p == std::string_view::npos) return {std::string(text), {}};
    // The bracket stays in tail, so head + tail always gives back the whole text.
    return {std::string(text.substr(0, p)), std::string(text.substr(p))};
}

std::array<bool, 7> TickedOptions(std::string_view answer) {
    const std::string_view head = BeforeAnnotation(answer);
    std::array<bool, 7> ticked{};
    // Only capital letters count as ticks. The seven places match the boxes A to G of the question
    // frame.
    for (int i = 0; i < 7; ++i) ticked[size_t(i)] = head.find(char('A' + i)) != std::string_view::npos;
    return ticked;
}

std::optional<std::string> ToggleOption(std::string_view answer, char letter, bool ticked, bool single) {
    const AnswerParts parts = SplitAnnotation(Trim(answer));
    if (ticked) {
        // No value means that the answer already has this letter and nothing needs writing.
        if (parts.head.find(letter) != std::string::npos) return std::nullopt;
        if (single) return std::string(1, letter) + parts.tail;
        // The letter is appended, not sorted in: ticking C and then A gives CA, which GradeAnswer
        // treats like AC. With single, C replaces A, so "A【解析】" becomes "C【解析】".
        return parts.head + letter + parts.tail;
    }
    std::string head = parts.head;
    // Removes every occurrence of the letter. Unticking a letter that is absent still returns a
    // text, not an empty optional.
    head.erase(std::remove(head.begin(), head.end(), letter), head.end());
    return Trim(head) + parts.tail;
}

std::string JudgementAnswer(std::string_view answer, bool right) {
    // Replaces everything before the annotation, whatever stood there, and keeps the explanation.
    return std::string(right ? "对" : "错") + SplitAnnotation(answer).tail;
}

std::pair<bool, bool> JudgementTicks(std::string_view answer) {
    const std::string head = Trim(BeforeAnnotation(answer));
    // Both are false when the answer is empty or anything other than these two words; both can
    // never be true.
    return {head == "对", head == "错"};
}

std::string WithAnnotation(std::string_view answer) { return std::string(answer) + " 【解析】"; }

// --- types ---

TypeOrder TypeOrderOf(std::string_view kind, const std::vector<std::string>& typeList) {
    TypeOrder t;
    // The position in the list becomes the letter, so the third type gets C. The limit of 26 keeps
    // it within A to Z; a kind not found there keeps the default letter of TypeOrder.
    for (size_t i = 0; i < typeList.size() && i < 26; ++i)
        if (SameTextNoCase(typeList[i], kind)) {
            t.letter = char('A' + i);
            break;
        }
    t.key = std::string(1, t.letter) + "." + std::string(kind);
    return t;
}

namespace {

bool KeyLess(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // The casts matter: tolower is undefined for negative char values, which UTF-8 bytes can
        // be.
        const int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;   // keys that differ in letter case only keep apart in byte order
}

}  // namespace

bool TypeOrderLess(std::string_view a, std::string_view b, const std::vector<std::string>& typeList) {
    return KeyLess(TypeOrderOf(a, typeList).key, TypeOrderOf(b, typeList).key);
}

// Ranks are dense and start at 0. With the type list Y, X, the kinds X, Y, X have the keys B.X and
// A.Y and give the ranks 1, 0, 1. Kinds are told apart by exact bytes, so spellings that differ
// only in letter case get ranks of their own.
std::vector<int> TypeRanks(const std::vector<std::string>& kinds, const std::vector<std::string>& typeList) {
    // Each distinct kind is placed once; the rows then take their kind's place.
    std::unordered_map<std::string, int> place;
    std::vector<std::pair<std::string, std::string>> distinct;   // key, kind
    for (const std::string& kind : kinds)
        if (place.emplace(kind, 0).second) distinct.emplace_back(TypeOrderOf(kind, typeList).key, kind);
    std::sort(distinct.begin(), distinct.end(), [](const auto& x, const auto& y) { return KeyLess(x.first, y.first); });
    for (size_t i = 0; i < distinct.size(); ++i) place[distinct[i].second] = int(i);
    std::vector<int> ranks;
    ranks.reserve(kinds.size());
    for (const std::string& kind : kinds) ranks.push_back(place[kind]);
    return ranks;
}

std::vector<std::string> OrderKinds(const std::vector<std::string>& kinds, const std::vector<std::string>& typeList) {
    const std::vector<int> ranks = TypeRanks(kinds, typeList);
    std::vector<std::string> out;
    for (size_t i = 0; i < kinds.size(); ++i) {
        // Ranks have no gaps, so every slot ends up filled. Repeated kinds write the same text to
        // the same slot.
        if (size_t(ranks[i]) >= out.size()) out.resize(size_t(ranks[i]) + 1);
        out[size_t(ranks[i])] = kinds[i];
    }
    return out;
}

std::vector<int> RowTypeRanks(const Dataset& ds, const std::vector<std::string>& typeList) {
    const int kindCol = ds.fieldIndex(col::kind);
    std::vector<std::string> kinds;
    if (!ds.active() || kindCol < 0) return {};
    kinds.reserve(size_t(ds.recordCount()));
    for (int r = 0; r < ds.recordCount(); ++r) kinds.push_back(ds.valueAt(r, kindCol).asString());
    return TypeRanks(kinds, typeList);
}

void SortByType(Dataset& ds, const std::vector<std::string>& typeList) {
    if (!ds.active() || ds.fieldIndex(col::kind) < 0) return;
    // An edit still open is posted before the rows move.
    if (ds.mode() != Dataset::Mode::Browse) ds.post();
    ds.sortByRank(RowTypeRanks(ds, typeList));
}

std::vector<std::string> ReadTypeList() {
    std::vector<std::string> list;
    ReadListFile(KindListPath(), list);   // a missing list orders nothing
    return list;
}

// --- numbers and clock ---

bool IsPointsText(std::string_view text) {
    // Accepts 5, 2.5, .5 and 5. but not an empty text, a lone point, a sign, an exponent or a
    // second point.
    const std::string t = Trim(text);
    bool digit = false, point = false;
    for (char c : t) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c == '.' && !point) point = true;
        else return false;
    }
    return digit;
}

std::string FormatClock(long long seconds) {
    if (seconds < 0) seconds = 0;
    char buf[48];
    // Two digits are a minimum, not a limit: 3661 gives 01:01:01 and 360000 gives 100:00:00.
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
    return buf;
}

// --- index ---

const TypeEntry* QuestionIndex::find(std::string_view kind) const {
    for (const auto& t : types)
        if (t.kind == kind) return &t;
    return nullptr;
}

// Sorts the dataset if needed, then prepares the rows and builds types, tabs and list in a single
// pass. It changes ds as well as reading it, and an inactive or empty dataset gives an empty
// index.
QuestionIndex BuildIndex(Dataset& ds, int mode, const std::vector<std::string>& typeList,
                         const Permutation& permute, UserPort* port, bool keepAnswers) {
    QuestionIndex index;
    if (!ds.active() || ds.isEmpty()) return index;
    const int kindCol = ds.fieldIndex(col::kind);
    // rows in type order; a dataset already in it (as a page may sort it while reading) stays as is
    if (kindCol >= 0) {
        const std::vector<int> ranks = RowTypeRanks(ds, typeList);
        if (!std::is_sorted(ranks.begin(), ranks.end())) ds.sortByRank(ranks);
    }
    const int guidCol = ds.fieldIndex(col::primaryguid), specCol = ds.fieldIndex(col::spec);
    const int tiCol = ds.fieldIndex(col::ti), daanCol = ds.fieldIndex(col::daan), datiCol = ds.fieldIndex(col::dati);
    // A column the dataset lacks reads as empty text, so bank and paper tables can share this
    // code.
    auto text = [&](int row, int col) { return col < 0 ? std::string() : ds.valueAt(row, col).asString(); };
    // Read after the sort, so it belongs to the question that comes first in type order.
    index.firstSpec = text(0, specCol);

    const int rows = ds.recordCount();
    if (port) port->start(rows);
    index.list.reserve(size_t(rows));
    for (int r = 0; r < rows; ++r) {
        std::string kind = text(r, kindCol);
        // the rows of a type are consecutive: a new kind starts the next type
        if (index.types.empty() || index.types.back().kind != kind) {
            // The start is a record number counted from 1, while r counts from 0. Three rows of
            // one kind followed by two of another give starts 1 and 4 with counts 3 and 2.
            index.types.push_back({kind, 0, r + 1});
            index.tabs.push_back(kind);
        }
        const int n = ++index.types.back().count;

        const bool clearAnswer =
            mode != kBankEdit && !keepAnswers && datiCol >= 0 && !ds.valueAt(r, datiCol).asString().empty();
        const bool shuffle = mode == kPractice && IsChoiceKind(kind) && tiCol >= 0 && daanCol >= 0;
        // Rows that need no change are never put into edit mode.
        if (clearAnswer || shuffle) {
            ds.setRecNo(r + 1);
            ds.edit();
            if (clearAnswer) ds.setValue(datiCol, Value(std::string()));
            if (shuffle) {
                // Both texts are read before either is written, so the key is mapped against the
                // options it was written for.
                ShuffledQuestion s = ShuffleOptions(text(r, tiCol), text(r, daanCol), permute);
                ds.setValue(tiCol, Value(std::move(s.ti)));
                ds.setValue(daanCol, Value(std::move(s.daan)));
            }
            ds.post();
        }
        // the list follows the rows: by type, then number
        index.list.push_back({text(r, guidCol), kind, n, keepAnswers && mode == kExam ? Trim(text(r, datiCol)) : ""});
        if (port) {
            port->position(r + 1);
            // Pumps once every 256 rows, first at r = 255.
            if ((r & 255) == 255) port->pump();
        }
    }
    // The edits above moved the current row, so it is set back to the first question.
    ds.first();
    if (port) port->finish();
    return index;
}

int FindText(const Dataset& ds, int column, int from, int to, std::string_view text) {
    if (column < 0 || text.empty()) return 0;
    // from and to are record numbers counted from 1, both included, and are clamped to the
    // dataset. A range that ends up reversed finds nothing and gives 0.
    from = std::max(from, 1);
    to = std::min(to, ds.recordCount());
    for (int r = from; r <= to; ++r) {
        const Value& v = ds.valueAt(r - 1, column);
        // Text values are searched in place; only other types are converted to a string first. The
        // search distinguishes letter case.
        if (v.isText() ? v.text().find(text) != std::string::npos : v.asString().find(text) != std::string::npos)
            return r;
    }
    return 0;
}

int RecordOf(const Dataset& ds, std::string_view guid) {
    const int col = ds.fieldIndex(col::primaryguid);
    if (col < 0) return 0;
    for (int r = 0; r < ds.recordCount(); ++r) {
        const Value& v = ds.valueAt(r, col);
        // The result counts from 1, which leaves 0 free to mean that no row has this key.
        if (v.isText() ? v.text() == guid : v.asString() == guid) return r + 1;
    }
    return 0;
}

// --- pending edits ---

void PendingEdits::add(std::string_view guid) {
    // Each key is held once, in the order of its first store, however often the question is stored
    // again.
    if (!contains(guid)) keys_.emplace_back(guid);
}

void PendingEdits::remove(std::string_view guid) {
    // A key that is not in the list leaves it unchanged.
    keys_.erase(std::remove(keys_.begin(), keys_.end(), guid), keys_.end());
}

bool PendingEdits::contains(std::string_view guid) const {
    return std::find(keys_.begin(), keys_.end(), guid) != keys_.end();
}

}  // namespace lq
