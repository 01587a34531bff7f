// Random papers: statistics, drawing, storing.
#include "papers/randompaper.h"

#include "bank/questiontext.h"
#include "core/utilities.h"
#include "data/schema.h"
#include "data/snapshot.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <unordered_map>

namespace lq {

// Turns a subject's question bank into random papers and stores them. LoadBankStatistics sorts the
// questions and counts them into groups that are position ranges in that list. The user's number
// of questions and points sit as text in those groups, are checked when DrawPaper runs, and
// survive between sessions as lines without group names. DrawPaper picks random positions first,
// fetches the full questions afterwards, and hands over paper and drawn record only on success.
// StorePaper and SavePaperFile then write the same rows to the paper table or a file.
const char* const kNoCountsText = "请输入出题数和分值！";

namespace {

// Keys per query when the drawn questions are fetched.
constexpr size_t kKeysPerFetch = 200;

// A whole number of at most nine digits (no sign), for counts and points.
bool ParseCount(std::string_view text, int& out) {
    // The nine-digit cap keeps the value inside int: 999999999 fits, ten digits may not.
    // from_chars stops at the first character it can't use, so p must have reached the end, which
    // turns "12a" away; out >= 0 turns "-5" away. out may already have been written when the
    // answer is false.
    const std::string t = Trim(text);
    if (t.empty() || t.size() > 9) return false;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && p == t.data() + t.size() && out >= 0;
}

}  // namespace

// --- statistics ---

void SortQuestionList(QuestionList& list, const std::vector<std::string>& typeList) {
    // a group is counted by its trimmed chapter and type: "判断 " and "判断" must stand together
    std::vector<std::string> kinds;
    kinds.reserve(list.kind.size());
    for (const std::string& k : list.kind) kinds.push_back(Trim(k));
    // Ranks are worked out once, in list order, so the comparison below only looks up two integers
    // by index.
    const std::vector<int> ranks = TypeRanks(kinds, typeList);
    std::vector<int> order(size_t(list.size()));
    std::iota(order.begin(), order.end(), 0);
    // Indices are sorted, not the three parallel vectors, so key, chapter and type of a question
    // stay at one position. Being stable, the sort keeps the incoming order within equal chapter
    // and rank.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if (int c = list.kemu[size_t(a)].compare(list.kemu[size_t(b)])) return c < 0;
        return ranks[size_t(a)] < ranks[size_t(b)];
    });
    QuestionList sorted;
    sorted.keys.reserve(order.size());
    sorted.kemu.reserve(order.size());
    sorted.kind.reserve(order.size());
    for (int i : order) {
        // Moving out of the old vectors is possible because order holds each index exactly once.
        sorted.keys.push_back(std::move(list.keys[size_t(i)]));
        sorted.kemu.push_back(std::move(list.kemu[size_t(i)]));
        sorted.kind.push_back(std::move(list.kind[size_t(i)]));
    }
    list = std::move(sorted);
}

// Groups appear in the order of their first question. DrawPaper treats positions from to from +
// count - 1 as the group's members, so the list has to be sorted before it comes here. Example:
// three questions of one type followed by two of another give from 1, count 3 and from 4, count 2.
std::vector<GroupRow> CountGroups(const QuestionList& list) {
    std::vector<GroupRow> groups;
    std::map<std::pair<std::string, std::string>, size_t> index;
    for (int i = 0; i < list.size(); ++i) {
        auto key = std::make_pair(Trim(list.kemu[size_t(i)]), Trim(list.kind[size_t(i)]));
        // emplace leaves an existing entry alone, so the iterator points to the group's index in
        // either case, and added tells whether the group is new.
        auto [it, added] = index.emplace(std::move(key), groups.size());
        if (added) {
            GroupRow g;
            g.kemu = list.kemu[size_t(i)];
            g.kind = list.kind[size_t(i)];
            g.count = 1;
            // Positions are 1-based here; whoever indexes the list with them has to subtract 1.
            g.from = i + 1;
            groups.push_back(std::move(g));
        } else {
            ++groups[it->second].count;
        }
    }
    return groups;
}

bool LoadBankStatistics(DataAccess& data, std::string_view specCode, QuestionList& list,
                        std::vector<GroupRow>& groups, const std::vector<std::string>& typeList) {
    Dataset ds;
    const std::string sql = "select " + std::string(col::primaryguid) + "," + std::string(col::kemu) + "," +
                            std::string(col::kind) + " from " + std::string(tbl::questions) + " where " +
                            std::string(col::Spec) + "=" + Quoted(specCode);
    if (!data.FetchDataset(sql, ds) ||
        !ds.active())
        return false;
    const int cKey = ds.fieldIndex(col::primaryguid), cKemu = ds.fieldIndex(col::kemu), cKind = ds.fieldIndex(col::kind);
    if (cKey < 0 || cKemu < 0 || cKind < 0) return false;
    // The old list is dropped only after the query and its columns have been checked, so a failed
    // load leaves both list and groups as they were.
    list = QuestionList{};
    const int n = ds.recordCount();
    list.keys.reserve(size_t(n));
    list.kemu.reserve(size_t(n));
    list.kind.reserve(size_t(n));
    for (int r = 0; r < n; ++r) {
        list.keys.push_back(ds.valueAt(r, cKey).asString());
        list.kemu.push_back(ds.valueAt(r, cKemu).asString());
        list.kind.push_back(ds.valueAt(r, cKind).asString());
    }
    SortQuestionList(list, typeList);
    groups = CountGroups(list);
    return true;
}

// The store holds one record per question, so papers are put together here by name: number of
// records and sum of fz. On failure papers keeps its former content.
bool LoadPaperStore(DataAccess& data, std::vector<StoredPaper>& papers) {
    Dataset ds;
    if (!data.FetchDataset("select " + std::string(col::spec) + "," + std::string(col::fz) + " from " +
                               std::string(tbl::test),
                           ds) ||
        !ds.active())
        return false;
    const int cSpec = ds.fieldIndex(col::spec), cFz = ds.fieldIndex(col::fz);
    if (cSpec < 0 || cFz < 0) return false;
    // Sorted by name; the sums are kept as numbers and written once.
    std::map<std::string, std::pair<int, double>> byName;
    for (int r = 0; r < ds.recordCount(); ++r) {
        const std::string fz = Trim(ds.valueAt(r, cFz).asString());
        auto& e = byName[Trim(ds.valueAt(r, cSpec).asString())];
        ++e.first;
        // Blank points count as 0. Rounding waits until the whole sum is known: three questions of
        // 33.333 add up to 99.999 and round to 100, while rounding each one first would give
        // 99.99.
        e.second += std::strtod(fz.empty() ? "0" : fz.c_str(), nullptr);
    }
    papers.clear();
    for (auto& [name, e] : byName) papers.push_back({name, e.first, DecimalText(RoundDecimals(2, e.second))});
    return true;
}

// --- small files ---

std::string GenerationSettingsPath(std::string_view specCode) { return SpecFilePath(specCode, "_tishu.bin"); }
std::string DrawnRecordPath(std::string_view specCode) { return SpecFilePath(specCode, "_chutijilu.bin"); }

// The settings text names no groups, so writer and reader must agree on the order. This one
// depends on chapter and type text alone, not on the type list that orders the groups on screen.
// It returns indices and leaves the groups where they are.
std::vector<size_t> SettingsOrder(const std::vector<GroupRow>& groups) {
    std::vector<size_t> order(groups.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (int c = groups[a].kemu.compare(groups[b].kemu)) return c < 0;
        return groups[a].kind < groups[b].kind;
    });
    return order;
}

// A group without entries still writes "=", because a line's place is its only link to its group.
// Example: 10 questions for 20 points, then an empty group, gives "10=20" and "=".
std::string GenerationSettingsText(const std::vector<GroupRow>& groups) {
    std::string out;
    const std::vector<size_t> order = SettingsOrder(groups);
    for (size_t i = 0; i < order.size(); ++i) {
        if (i) out += "\r\n";
        out += Trim(groups[order[i]].drawCount) + "=" + Trim(groups[order[i]].points);
    }
    return out;
}

// Gives line k to the k-th group of SettingsOrder. Surplus lines are ignored, and groups beyond
// the last line keep their values. The texts are taken over unchecked; CheckRows judges them when
// a paper is drawn.
void ApplyGenerationSettings(std::string_view text, std::vector<GroupRow>& groups) {
    const std::vector<size_t> order = SettingsOrder(groups);
    size_t k = 0, start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A line break at the very end leaves an empty remainder, which is not a line of its own.
        // Empty text ends here too.
        if (end == std::string_view::npos && line.empty()) break;
        const size_t eq = line.find('=');
        if (eq != std::string_view::npos && k < order.size()) {
            groups[order[k]].drawCount = std::string(line.substr(0, eq));
            groups[order[k]].points = std::string(line.substr(eq + 1));
        }
        // Counted for lines without "=" as well, so one unreadable line costs only its own group
        // and the following ones stay aligned.
        ++k;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

// Steps to the next letter and wraps: "A" gives "B", "Z" (90) becomes 91 and returns to "A". An
// empty letter counts as "A" and gives "B"; a result still below "A" becomes "Z".
std::string NextPaperLetter(std::string_view letter) {
    int c = letter.empty() ? 'A' : uint8_t(letter[0]);
    c += 1;
    if (c > 90) c = 65;
    if (c <= 64) c = 90;
    return std::string(1, char(c));
}

// Accepts exactly one capital letter after trimming; "b", "AB" or an empty setting fall back to
// "A".
std::string PaperLetterFromSetting(std::string_view value) {
    const std::string t = Trim(value);
    if (t.size() == 1 && t[0] >= 'A' && t[0] <= 'Z') return t;
    return "A";
}

// The first name has no number and the search starts at 2: if "数学A" is taken, "数学A(2)" is tried,
// then "数学A(3)". The comparison is exact, and only names in the given store count.
std::string UniquePaperName(std::string_view specName, std::string_view letter,
                            const std::vector<StoredPaper>& store) {
    auto taken = [&](const std::string& name) {
        return std::any_of(store.begin(), store.end(), [&](const StoredPaper& p) { return p.name == name; });
    };
    const std::string base = std::string(specName) + std::string(letter);
    std::string name = base;
    for (int n = 2; taken(name); ++n) name = base + "(" + std::to_string(n) + ")";
    return name;
}

// Drops the first two bytes when they are one ASCII character and a dot: "A.判断" becomes "判断". The
// test below 0x80 keeps a multi-byte character from being cut.
std::string KindWithoutLetter(std::string_view kind) {
    if (kind.size() >= 2 && uint8_t(kind[0]) < 0x80 && kind[1] == '.') return std::string(kind.substr(2));
    return std::string(kind);
}

// --- drawn-question record ---

void DrawnRecord::clear() {
    // Row 0 is the heading, so an empty record has one row. Column 0 holds the running number and
    // column 1 the question key; keys_ mirrors column 1, trimmed, and has to change along with it.
    grid_ = GridModel(3, 1);
    grid_.setCell(1, 0, "guid");
    grid_.setCell(2, 0, "chi");
    keys_.clear();
}

void DrawnRecord::add(const std::string& key) {
    // The row count before growing is the index of the new row and also its number: with only the
    // heading present, the first question gets row 1 and number 1. Duplicates aren't checked here;
    // DrawPaper asks contains first.
    const int r = grid_.rowCount();
    grid_.setRowCount(r + 1);
    grid_.setCell(0, r, std::to_string(r));
    grid_.setCell(1, r, key);
    keys_.insert(Trim(key));
}

void DrawnRecord::rebuildKeys() {
    keys_.clear();
    // Starts at 1 to keep the heading "guid" out of the keys.
    for (int r = 1; r < grid_.rowCount(); ++r)
        if (grid_.colCount() > 1) keys_.insert(Trim(grid_.cell(1, r)));
}

// Reads into a separate grid, so a file that fails or has too few columns never ends up in the
// record. In that case the record is emptied, not left as it was, and the answer is false.
bool DrawnRecord::load(const std::string& path) {
    GridModel g;
    if (!LoadGridText(g, path) || g.colCount() < 3 || g.rowCount() < 1) {
        clear();
        return false;
    }
    grid_ = std::move(g);
    rebuildKeys();
    return true;
}

bool DrawnRecord::save(const std::string& path) const { return SaveGridText(grid_, path); }

// --- drawing ---

namespace {

struct DrawRow {
    // Index into groups; messages to the user show it plus 1.
    size_t group;
    int count;    // N after clamping to the bank count
    int points;   // P
};

// The rows to draw, checked. False (message shown) when the paper cannot be drawn.
bool CheckRows(std::vector<GroupRow>& groups, std::vector<DrawRow>& rows, UserPort& port) {
    // One group with a whole number is enough to go on; groups with a blank count are passed over
    // below, while any other bad count stops the drawing.
    const bool any = std::any_of(groups.begin(), groups.end(), [](const GroupRow& g) { return IsIntegerText(g.drawCount); });
    if (!any) {
        port.info(kNoCountsText);
        return false;
    }
    rows.clear();
    for (size_t i = 0; i < groups.size(); ++i) {
        GroupRow& g = groups[i];
        if (Trim(g.drawCount).empty()) continue;
        const std::string head = std::to_string(i + 1) + "行-" + Trim(g.kind) + "-";
        int n = 0, p = 0;
        if (!ParseCount(g.drawCount, n) || n == 0) {
            port.info(head + "出题数量\"" + Trim(g.drawCount) + "\"无效,请输入大于0的整数！");
            return false;
        }
        // Blank points are allowed and leave p at 0.
        if (!Trim(g.points).empty() && !ParseCount(g.points, p)) {
            port.info(head + "出题分值\"" + Trim(g.points) + "\"无效,请输入整数分值！");
            return false;
        }
        // The count is still the one typed; it is limited to the bank in CheckRepeats or
        // DrawPaper.
        rows.push_back({i, n, p});
    }
    return true;
}

// The repeat check: every row must find enough fresh questions, or the user empties the record.
bool CheckRepeats(const QuestionList& list, std::vector<GroupRow>& groups, std::vector<DrawRow>& rows,
                  DrawnRecord& record, UserPort& port) {
    for (DrawRow& r : rows) {
        GroupRow& g = groups[r.group];
        if (g.count < r.count) {
            r.count = g.count;
            // The lowered number is written back to the group too, so the caller's table shows
            // what is really drawn.
            g.drawCount = std::to_string(g.count);
        }
        port.start(g.count);
        int fresh = 0;
        for (int k = 0; k < g.count; ++k) {
            const int pos = g.from - 1 + k;
            if (pos >= 0 && pos < list.size() && !record.contains(list.keys[size_t(pos)])) ++fresh;
            if ((k & 1023) == 0) port.position(k);
        }
        port.finish();
        // Example: a group of 50 with 45 already recorded has 5 fresh questions; asking for 10
        // brings up the question. Declining ends the drawing.
        if (fresh < r.count) {
            if (!port.ask(std::to_string(r.group + 1) + "行-" + g.kind + "-最多出" + std::to_string(fresh) +
                          "题,您要清空以前出题记录吗？"))
                return false;
            record.clear();
            // The whole record is empty now, so recorded questions can't limit the remaining rows.
            // They leave without the bank limit applied, which is why DrawPaper applies it again.
            break;
        }
    }
    return true;
}

// Full rows of the drawn questions by key.
bool FetchQuestions(DataAccess& data, const std::vector<std::string>& keys,
                    std::unordered_map<std::string, std::vector<Value>>& rows, Dataset& shape, UserPort& port) {
    // Example: 450 keys take three queries of 200, 200 and 50. The results go into a map because a
    // query need not return rows in the order of the keys; shape ends up with the last result and
    // serves for its column positions.
    for (size_t at = 0; at < keys.size(); at += kKeysPerFetch) {
        std::string sql = "select " + std::string(col::primaryguid) + "," + std::string(col::ti) + "," +
                          std::string(col::daan) + "," + std::string(col::picture) + " from " +
                          std::string(tbl::questions) + " where " + std::string(col::primaryguid) + " in (";
        const size_t end = std::min(keys.size(), at + kKeysPerFetch);
        for (size_t i = at; i < end; ++i) sql += (i > at ? "," : "") + Quoted(keys[i]);
        sql += ")";
        if (!data.FetchDataset(sql, shape)) return false;
        for (int r = 0; r < shape.recordCount(); ++r) {
            std::vector<Value> v;
            for (int c = 0; c < shape.fieldCount(); ++c) v.push_back(shape.valueAt(r, c));
            // Relies on the key being the first selected column. The key text is read before the
            // assignment takes over v's content.
            rows[v[0].asString()] = std::move(v);
        }
        port.pump();
    }
    return true;
}

}  // namespace

bool DrawPaper(DataAccess& data, const QuestionList& list, std::vector<GroupRow>& groups,
               const std::vector<StoredPaper>& store, const DrawOptions& options, GeneratedPaper& paper,
               UserPort& port) {
    auto status = [&](const std::string& s) {
        if (options.status) options.status(s);
    };
    std::vector<DrawRow> rows;
    if (!CheckRows(groups, rows, port)) return false;
    // The record changes only when a paper comes out of the drawing.
    DrawnRecord working;
    DrawnRecord* record = nullptr;
    if (options.noRepeat && options.record) {
        // Works on a copy, so cancelling or a failed query leaves the caller's record untouched.
        // With repeats allowed, record stays null and nothing is looked up or noted.
        working = *options.record;
        record = &working;
    }
    status("提示：正在检查不重复的题,请稍候......");
    if (record && !CheckRepeats(list, groups, rows, *record, port)) return false;

    GeneratedPaper out;
    out.name = UniquePaperName(options.specName, options.letter, store);
    status("提示：正在随机生成试卷,请稍候......");
    if (!data.FetchEmpty(tbl::test, out.rows)) return false;

    // Positions first: the walk over each group's permutation, passing over recorded questions.
    struct Pick {
        int pos;
        size_t row;
    };
    std::vector<Pick> picks;
    std::vector<std::string> perm;
    for (size_t ri = 0; ri < rows.size(); ++ri) {
        DrawRow& r = rows[ri];
        GroupRow& g = groups[r.group];
        // Needed although CheckRepeats does the same: that check is skipped when repeats are
        // allowed and stops early once the record is emptied.
        if (g.count < r.count) {
            r.count = g.count;
            g.drawCount = std::to_string(g.count);
        }
        if (options.permute) options.permute(g.from, g.from + g.count - 1, perm);
        else RandomPermutation(g.from, g.from + g.count - 1, perm);
        int added = 0;
        port.start(r.count);
        // perm holds the group's 1-based positions as text in random order. Walking it from the
        // front and passing over recorded questions gives a random choice among the fresh ones
        // without drawing twice.
        for (const std::string& p : perm) {
            if (added >= r.count) break;
            const int pos = std::atoi(p.c_str()) - 1;
            if (pos < 0 || pos >= list.size()) continue;
            const std::string& key = list.keys[size_t(pos)];
            if (record && record->contains(key)) continue;
            // Noted at once, so a later row of this paper can't pick the same key.
            if (record) record->add(Trim(key));
            picks.push_back({pos, ri});
            ++added;
            port.position(added);
        }
        port.pump();
    }

    // Texts and pictures of the questions drawn.
    std::vector<std::string> keys;
    keys.reserve(picks.size());
    for (const Pick& p : picks) keys.push_back(list.keys[size_t(p.pos)]);
    std::unordered_map<std::string, std::vector<Value>> full;
    Dataset shape;
    if (!FetchQuestions(data, keys, full, shape, port)) {
        port.info("打开题库数据库失败！");
        return false;
    }
    const int cTi = shape.fieldIndex(col::ti), cDaan = shape.fieldIndex(col::daan), cPic = shape.fieldIndex(col::picture);

    Dataset& ds = out.rows;
    port.start(int(picks.size()));
    for (size_t i = 0; i < picks.size(); ++i) {
        const Pick& p = picks[i];
        auto it = full.find(list.keys[size_t(p.pos)]);
        if (it == full.end()) continue;   // deleted since the statistics were loaded
        const DrawRow& r = rows[p.row];
        const std::string& kind = list.kind[size_t(p.pos)];
        ds.append();
        ds.setValue(col::primaryguid, NewGuidText());
        ds.setValue(col::spec, out.name);
        ds.setValue(col::kind, TypeOrderOf(kind, options.typeList).key);
        if (cTi >= 0) ds.setValue(col::ti, it->second[size_t(cTi)]);
        if (cDaan >= 0) ds.setValue(col::daan, it->second[size_t(cDaan)]);
        // P is the total for the whole row and is shared equally: 20 points over 8 questions give
        // 2.5 each.
        ds.setValue(col::fz, DecimalText(double(r.points) / double(r.count)));
        ds.setValue(col::df, "0");
        if (cPic >= 0 && !it->second[size_t(cPic)].isNull()) ds.setValue(col::picture, it->second[size_t(cPic)]);
        ds.post();
        port.position(int(i + 1));
    }
    port.finish();

    // The summary by type, in type order.
    for (const DrawRow& r : rows) {
        const GroupRow& g = groups[r.group];
        // The same type can occur in several chapters; those rows are merged. Example: 10
        // questions for 20 points and 5 for 10 show as 15 and 30.
        auto it = std::find_if(out.summary.begin(), out.summary.end(),
                               [&](const SummaryRow& s) { return s.kind == g.kind; });
        if (it == out.summary.end()) {
            const std::string pts = Trim(g.points);
            out.summary.push_back({g.kind, std::to_string(r.count), pts.empty() ? "0" : pts});
        } else {
            it->count = DecimalText(std::strtod(it->count.c_str(), nullptr) + r.count);
            it->points = DecimalText(std::strtod(it->points.c_str(), nullptr) + r.points);
        }
    }
    std::stable_sort(out.summary.begin(), out.summary.end(), [&](const SummaryRow& a, const SummaryRow& b) {
        return TypeOrderLess(a.kind, b.kind, options.typeList);
    });
    ds.first();
    // Past the last failure exit, so the caller's record now takes the new keys, or the emptied
    // record if the user agreed to that.
    if (record) *options.record = std::move(working);
    status("提示：己成功生成- " + out.name + " -试卷!");
    paper = std::move(out);
    return true;
}

// --- storing ---

namespace {

// The paper's rows as they are stored: every row with kind without its letter; new keys when asked.
void ForEachStoredRow(const Dataset& paper, bool newKeys, const std::function<bool(Dataset&)>& each) {
    Dataset one;
    one.copyStructure(paper);
    const int cKind = paper.fieldIndex(col::kind), cKey = paper.fieldIndex(col::primaryguid);
    for (int r = 0; r < paper.recordCount(); ++r) {
        // The single-row dataset is closed and reopened for each record, so the callback sees one
        // row and must copy what it wants to keep. Returning false from it ends the walk.
        one.close();
        one.open();
        one.append();
        for (int c = 0; c < paper.fieldCount(); ++c) {
            const Value& v = paper.valueAt(r, c);
            if (!v.isNull()) one.setValue(c, v);
        }
        if (cKey >= 0 && newKeys) one.setValue(cKey, NewGuidText());
        if (cKind >= 0) one.setValue(cKind, KindWithoutLetter(paper.valueAt(r, cKind).asString()));
        one.post();
        if (!each(one)) return;
    }
}

}  // namespace

bool StorePaper(DataAccess& data, const GeneratedPaper& paper, UserPort& port) {
    const int total = paper.rows.recordCount();
    std::vector<std::string> saved;
    port.start(total);
    const int cKey = paper.rows.fieldIndex(col::primaryguid);
    // The rows as stored.
    Dataset rows;
    // New keys let the same generated paper be stored more than once without its records sharing
    // keys.
    ForEachStoredRow(paper.rows, true, [&](Dataset& one) {
        AppendCurrentRow(rows, one);
        return true;
    });
    // Locally one transaction; over the wire as few exchanges as the rows' bytes allow.
    const int stored = data.SaveDatasetRows(tbl::test, rows);
    // The keys come from rows, since those in paper.rows were replaced; the returned number is
    // taken as the count of leading rows written.
    for (int r = 0; r < stored; ++r) saved.push_back(rows.valueAt(r, cKey).asString());
    port.position(int(saved.size()));
    port.pump();
    port.finish();
    if (int(saved.size()) == total) return true;
    // Stored whole or not at all: the rows already written go again.
    int left = 0;
    // Tries every written row even after a failed deletion. If 2 remain, the message gives that
    // number and the paper's name so the user can delete it.
    for (const std::string& key : saved)
        if (!data.DeleteRow(tbl::test, key)) ++left;
    std::string text = "更新数据失败,少" + std::to_string(total - int(saved.size())) + "条！";
    if (left == 0)
        text += "试卷没有存入试卷库。";
    else
        text += "已存入的" + std::to_string(left) + "条未能删除,请在试卷编辑中删除试卷\"" + paper.name + "\"。";
    port.info(text);
    return false;
}

bool SavePaperFile(const GeneratedPaper& paper, const std::string& path, std::string* error) {
    Dataset copy;
    copy.copyStructure(paper.rows);
    copy.open();
    // Keys stay as drawn here, unlike in StorePaper; only the type loses its letter.
    ForEachStoredRow(paper.rows, false, [&](Dataset& one) {
        copy.append();
        for (int c = 0; c < one.fieldCount(); ++c)
            if (!one.value(c).isNull()) copy.setValue(c, one.value(c));
        copy.post();
        return true;
    });
    copy.mergeChangeLog();
    copy.first();
    return SaveSnapshotFile(copy, path, error);
}

// Builds the store list's entry from the summary, without querying the table, and rounds the total
// to two decimals as LoadPaperStore does.
StoredPaper StoredRowOf(const GeneratedPaper& paper) {
    double count = 0, points = 0;
    for (const SummaryRow& s : paper.summary) {
        count += std::strtod(s.count.c_str(), nullptr);
        points += std::strtod(s.points.c_str(), nullptr);
    }
    return {paper.name, int(count), DecimalText(RoundDecimals(2, points))};
}

}  // namespace lq
