/*
 * Turns an analysis report into tables of cells, and those tables into text. The builders store
 * each value with its kind through Fig and Txt and leave the rounding of figures to CellText, so a
 * figure keeps its full precision until it is written. AnalysisText runs the builders in a fixed
 * order and hands each table to the CSV writer or the aligned one. Both writers take their words
 * from CellText; the aligned one also measures them with DisplayWidth, which shares the UTF-8
 * decoding of NextChar with TextStart. Nothing is kept between calls.
 */
#include "analysis/reporttables.h"

#include "core/utilities.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace lq {

namespace {

constexpr size_t kTextChars = 40;   // the question's text in the question table

// The next UTF-8 character of text at i (advancing i); malformed bytes count as one character each.
char32_t NextChar(std::string_view text, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The high bits of the first byte give the length: 110 means two bytes, 1110 three, 11110
    // four. Any other byte above 0x7F, such as a stray continuation byte, stands alone.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A character cut off by the end of the text is read as one byte, so the loop below stays
    // inside the view and i never passes its end.
    if (i + size_t(len) > text.size()) len = 1;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // Each further byte adds six bits. For E4 B8 AD (中): 0xE4 & 0x0F = 4, then 0x138, then 0x4E2D.
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + size_t(k)]) & 0x3F);
    i += size_t(len);
    return cp;
}

ReportCell Fig(CellKind kind, double v) { return {kind, v, {}}; }
ReportCell Txt(std::string text) { return {CellKind::Text, 0, std::move(text)}; }

// East Asian wide and fullwidth characters (Hangul, CJK, kana, fullwidth forms): two columns.
bool IsWide(char32_t cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
           (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

// One CSV field. A text that a spreadsheet would take for a formula ("=", "+", "-", "@", a tab or CR
// first) gets a leading "'"; quoted when it holds a comma, quote or line end. Figures are written
// as they are (a negative discrimination stays a number).
std::string CsvField(const std::string& s, bool text) {
    std::string v = s;
    // The apostrophe goes in before the test for quoting, so =A1,B1 becomes '=A1,B1 and is then
    // quoted because of its comma.
    if (text && !v.empty() && std::string_view("=+-@\t\r").find(v[0]) != std::string_view::npos) v.insert(v.begin(), '\'');
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string out = "\"";
    for (char c : v) {
        // A quote inside a quoted field is doubled: a"b is written as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The text with control characters (C0, DEL, C1) as "?", so a table on a terminal cannot drive it.
std::string Visible(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            // C1 controls are encoded as C2 followed by 80 to 9F; both bytes become a single "?".
            // Other characters that begin with C2, such as · (C2 B7), pass unchanged.
            out += '?';
            ++i;
        } else {
            out += char(c);
        }
    }
    return out;
}

void AppendCsv(std::string& out, const ReportTable& t) {
    for (size_t i = 0; i < t.headers.size(); ++i) out += (i ? "," : "") + CsvField(t.headers[i], true);
    out += "\r\n";
    for (const auto& row : t.rows) {
        // An undefined figure gives an empty field here, so the later fields of the row keep their
        // columns.
        for (size_t i = 0; i < row.size(); ++i)
            out += (i ? "," : "") + CsvField(CellText(row[i], true), row[i].kind == CellKind::Text);
        out += "\r\n";
    }
}

void AppendAligned(std::string& out, const std::string& title, const ReportTable& t) {
    std::vector<std::vector<std::string>> cells;
    // The headers go in as row 0 so that they count towards the column widths. From here on
    // cells[r] belongs to t.rows[r - 1].
    cells.push_back(t.headers);
    for (const auto& row : t.rows) {
        std::vector<std::string> fields;
        for (const ReportCell& c : row) fields.push_back(Visible(CellText(c)));
        cells.push_back(std::move(fields));
    }
    std::vector<int> width(t.headers.size(), 0);
    for (const auto& row : cells)
        for (size_t c = 0; c < row.size() && c < width.size(); ++c) width[c] = std::max(width[c], DisplayWidth(row[c]));
    out += title + "\n";
    for (size_t r = 0; r < cells.size(); ++r) {
        std::string line;
        for (size_t c = 0; c < cells[r].size() && c < width.size(); ++c) {
            const std::string& f = cells[r][c];
            // The width is the maximum over these same strings, so the difference is never
            // negative. Padding goes by display columns, because byte lengths would misplace every
            // column after a CJK text.
            const std::string pad(size_t(width[c] - DisplayWidth(f)), ' ');
            // Figures are aligned right and texts left. The r > 0 test comes first because the
            // header row has no cells in t.rows to look at.
            const bool right = r > 0 && t.rows[r - 1][c].kind != CellKind::Text;
            line += (c ? "  " : "") + (right ? pad + f : f + pad);
        }
        out += Trim(line).empty() ? "\n" : line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    }
}

}  // namespace

int DisplayWidth(std::string_view text) {
    int w = 0;
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = NextChar(text, i);
        w += IsWide(cp) ? 2 : 1;
    }
    return w;
}

std::string TextStart(std::string_view text, size_t chars) {
    std::string out;
    size_t i = 0, n = 0;
    while (i < text.size() && n < chars) {
        const size_t from = i;
        const char32_t cp = NextChar(text, i);
        // A run of line breaks and tabs leaves one space, and none at the start. Each of them
        // still counts towards chars, so "a\r\nb" uses up four.
        if (cp == '\r' || cp == '\n' || cp == '\t') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out.append(text.substr(from, i - from));
        }
        ++n;
    }
    out = Trim(out);
    // The ellipsis is added after the trimming and is not counted, so the result can be one
    // character longer than chars.
    if (i < text.size()) out += "…";
    return out;
}

std::string OptionLine(const QuestionStats& q) {
    std::string line;
    for (const OptionCount& o : q.options) {
        if (!line.empty()) line += "  ";
        line += o.letter;
        if (o.inKey) line += "✓";
        line += " " + std::to_string(o.count);
    }
    return line;
}

std::string CellText(const ReportCell& c, bool csv) {
    if (c.kind == CellKind::Text) return c.text;
    // Tested before the switch, so that every figure kind treats NaN and infinity alike and no "%"
    // is put after a dash.
    if (!std::isfinite(c.number)) return csv ? std::string() : std::string("—");
    switch (c.kind) {
    case CellKind::Count: return DecimalText(std::round(c.number));
    case CellKind::Points: return DecimalText(RoundDecimals(2, c.number));
    // The cell holds a fraction: 0.8333 is written as 83.3%.
    case CellKind::Percent: return FigureText(c.number * 100, 1) + "%";
    default: return FigureText(c.number, 3);
    }
}

ReportTable FigureTable(const AnalysisReport& r) {
    ReportTable t;
    t.headers = {"项目", "数值"};
    // The pass and excellence lines are kept as fractions and turned into points here: 0.6 of a
    // total of 150 shows as 90.
    const std::pair<const char*, ReportCell> figures[] = {
        {"满分", Fig(CellKind::Points, r.total)},
        {"参考人数", Fig(CellKind::Count, r.candidates)},
        {"平均分", Fig(CellKind::Points, r.mean)},
        {"最高分", Fig(CellKind::Points, r.highest)},
        {"最低分", Fig(CellKind::Points, r.lowest)},
        {"中位数", Fig(CellKind::Points, r.median)},
        {"及格线", Fig(CellKind::Points, r.options.passFraction * r.total)},
        {"及格人数", Fig(CellKind::Count, r.passCount)},
        {"及格率", Fig(CellKind::Percent, r.passRate)},
        {"优秀线", Fig(CellKind::Points, r.options.excellentFraction * r.total)},
        {"优秀人数", Fig(CellKind::Count, r.excellentCount)},
        {"优秀率", Fig(CellKind::Percent, r.excellentRate)},
        {"标准差", Fig(CellKind::Points, r.sd)},
        {"偏度", Fig(CellKind::Ratio, r.skewness)},
        {"峰度", Fig(CellKind::Ratio, r.kurtosis)},
        {"信度(α系数)", Fig(CellKind::Ratio, r.alpha)},
        {"KR-20", Fig(CellKind::Ratio, r.kr20)},
        {"误差比", Fig(CellKind::Ratio, r.errorRatio)},
        {"标准误", Fig(CellKind::Points, r.standardError)},
    };
    for (const auto& [name, cell] : figures) t.rows.push_back({Txt(name), cell});
    // No row is marked in this table, but marked still gets one entry per row so that it can be
    // indexed like rows.
    t.marked.assign(t.rows.size(), false);
    return t;
}

ReportTable BandTable(const AnalysisReport& r) {
    ReportTable t;
    t.headers = {"分数段", "人数"};
    // The report keeps the lowest band first, so walking it backwards puts the highest on top.
    for (auto b = r.bands.rbegin(); b != r.bands.rend(); ++b)
        t.rows.push_back({Txt(DecimalText(RoundDecimals(2, b->lo)) + "-" + DecimalText(RoundDecimals(2, b->hi))),
                          Fig(CellKind::Count, b->count)});
    t.marked.assign(t.rows.size(), false);
    return t;
}

ReportTable QuestionTable(const AnalysisReport& r, const std::vector<QuestionFact>& questions) {
    std::unordered_map<std::string, const QuestionFact*> factOf;
    // With a repeated qkey the first question stays, as emplace does not overwrite. The pointers
    // refer into the caller's vector and are used only during this call.
    for (const QuestionFact& q : questions) factOf.emplace(q.qkey, &q);
    ReportTable t;
    t.headers = {"题号", "题型", "题目", "分值", "作答人数", "满分人数", "平均得分", "难度", "标准差", "区分度",
                 "区分效率", "得分率", "选项分布(✓为答案)", "需复核"};
    for (const QuestionStats& q : r.questions) {
        auto f = factOf.find(q.qkey);
        // The report's own text wins; the question list is asked only when that is empty. If
        // neither has one, the cell stays empty.
        const std::string& text = q.text.empty() && f != factOf.end() ? f->second->text : q.text;
        t.rows.push_back({Fig(CellKind::Count, q.number), Txt(q.kind), Txt(TextStart(text, kTextChars)),
                          Fig(CellKind::Points, q.points), Fig(CellKind::Count, q.attempts),
                          Fig(CellKind::Count, q.fullMarks), Fig(CellKind::Points, q.mean),
                          Fig(CellKind::Ratio, q.facility), Fig(CellKind::Ratio, q.sd),
                          Fig(CellKind::Ratio, q.discrimination), Fig(CellKind::Ratio, q.efficiency),
                          Fig(CellKind::Percent, q.scoreRate), Txt(OptionLine(q)), Txt(q.review() ? "是" : "")});
        t.marked.push_back(q.review());
    }
    return t;
}

std::string AnalysisText(const AnalysisReport& report, const std::vector<QuestionFact>& questions, bool csv) {
    // Tables and titles are matched by index, so both lists must keep the same order. The titles
    // appear only in the aligned form.
    const ReportTable tables[] = {FigureTable(report), BandTable(report), QuestionTable(report, questions)};
    const char* titles[] = {"总体", "分数段", "试题分析"};
    std::string out;
    for (size_t i = 0; i < 3; ++i) {
        if (i) out += csv ? "\r\n" : "\n";
        if (csv) AppendCsv(out, tables[i]);
        else AppendAligned(out, titles[i], tables[i]);
    }
    return out;
}

}  // namespace lq
