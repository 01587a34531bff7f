// Dataset behaviour the screens rely on: editing with its change log, ordering, search, number texts.
#include "data/dataset.h"

#include <gtest/gtest.h>

using namespace lq;

namespace {
// Builds an open dataset that looks freshly loaded: the given rows, an empty change log and the
// cursor on the first row.
Dataset Questions(std::initializer_list<std::tuple<const char*, const char*, int>> rows) {
    Dataset ds;
    ds.setFields({{"kemu", FieldType::String, 50, false, {}},
                  {"kind", FieldType::String, 30, false, {}},
                  {"fz", FieldType::Integer, 0, false, {}}});
    ds.open();
    for (auto& [k, t, n] : rows) {
        ds.append();
        ds.setValue("kemu", k);
        ds.setValue("KIND", t);   // column names ignore letter case
        ds.setValue("fz", n);
        ds.post();
    }
    // Without this the appended rows would still count as inserted: changeCount() would not start
    // at 0, and deleting one would leave no entry in deletions().
    ds.mergeChangeLog();
    ds.first();
    return ds;
}

// Walks with the dataset's own cursor and leaves it at eof, so callers must set the position again
// before using the current row.
std::vector<int> Column(Dataset& ds, const char* name) {
    std::vector<int> out;
    for (ds.first(); !ds.eof(); ds.next()) out.push_back(int(ds.value(name).asInt()));
    return out;
}
}  // namespace

TEST(Dataset, NavigationUsesOneBasedRecordNumbers) {
    Dataset ds = Questions({{"a", "x", 1}, {"b", "y", 2}, {"c", "z", 3}});
    EXPECT_EQ(ds.recNo(), 1);
    EXPECT_EQ(Column(ds, "fz"), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(ds.eof());
    ds.setRecNo(2);
    EXPECT_EQ(ds.asString("kemu"), "b");
    ds.prior();
    // The first prior() reaches row 1. This one has nowhere to go, so it sets bof and stays on row
    // 1.
    ds.prior();
    EXPECT_TRUE(ds.bof());
    EXPECT_EQ(ds.recNo(), 1);
    Dataset empty = Questions({});
    EXPECT_EQ(empty.recNo(), 0);
    EXPECT_TRUE(empty.eof());
    // With no current row a read gives null and does not fail.
    EXPECT_TRUE(empty.value("kemu").isNull());
}

TEST(Dataset, EditingKeepsChangeLogAndCancelRestores) {
    Dataset ds = Questions({{"a", "x", 1}, {"b", "y", 2}});
    ds.edit();
    ds.setValue("fz", 9);
    ds.cancel();
    EXPECT_EQ(ds.asString("fz"), "1");
    EXPECT_EQ(ds.changeCount(), 0);

    ds.insert();   // before the current (first) row
    ds.setValue("kemu", "new");
    ds.post();
    EXPECT_EQ(ds.recNo(), 1);
    EXPECT_EQ(ds.asString("kemu"), "new");
    EXPECT_EQ(ds.changeCount(), 1);
    ds.deleteCurrent();   // an inserted row leaves no trace
    EXPECT_EQ(ds.changeCount(), 0);
    EXPECT_EQ(ds.recordCount(), 2);

    // The insert and delete above cancelled out, so record 2 is again "b" with fz 2.
    ds.setRecNo(2);
    ds.edit();
    ds.setValue("fz", 7);
    ds.post();
    ds.edit();
    ds.setValue("fz", 8);
    ds.post();   // a second edit keeps the first before-image
    ASSERT_EQ(ds.changeCount(), 1);
    // The reference points into the dataset's rows, indexed from 0, so it is read before
    // deleteCurrent() changes them. The before-image holds 2, the value as loaded, and not the 7
    // of the first edit.
    const auto& row = ds.rows()[1];
    ASSERT_TRUE(row.before);
    EXPECT_EQ(row.before->values[2].asInt(), 2);
    EXPECT_EQ(row.values[2].asInt(), 8);

    ds.deleteCurrent();
    ASSERT_EQ(ds.deletions().size(), 1u);
    EXPECT_EQ(ds.deletions()[0].values[2].asInt(), 2);   // a deleted change keeps its old values
    EXPECT_EQ(ds.recordCount(), 1);
}

TEST(Dataset, SortIsStableOnSeveralColumns) {
    Dataset ds = Questions({{"b", "y", 1}, {"a", "z", 2}, {"b", "y", 3}, {"a", "y", 4}, {"b", "x", 5}});
    ds.sortBy("kemu;kind");
    // By kemu, then kind: (a,y) 4, (a,z) 2, (b,x) 5, then the two equal (b,y) rows 1 and 3 in
    // their former order.
    EXPECT_EQ(Column(ds, "fz"), (std::vector<int>{4, 2, 5, 1, 3}));
    // The true in the pair asks for descending order.
    ds.sortBy({{ds.fieldIndex("fz"), true}});
    EXPECT_EQ(Column(ds, "fz"), (std::vector<int>{5, 4, 3, 2, 1}));
}

TEST(Dataset, LocateFindsFirstMatch) {
    Dataset ds = Questions({{"a", "x", 1}, {"Bb", "y", 2}, {"bb", "z", 3}});
    // Letter case counts by default, so "Bb" in row 2 is passed over. With the third argument true
    // it matches, and row 2 is found although the cursor stood on row 3: the search starts at the
    // top.
    EXPECT_TRUE(ds.locate("kemu", "bb"));
    EXPECT_EQ(ds.recNo(), 3);
    EXPECT_TRUE(ds.locate("kemu", "bb", true));
    EXPECT_EQ(ds.recNo(), 2);
    EXPECT_TRUE(ds.locate("fz", "1"));
    EXPECT_EQ(ds.recNo(), 1);
    EXPECT_FALSE(ds.locate("kemu", "zz"));
    EXPECT_FALSE(ds.locate("nosuch", "a"));
}

TEST(Dataset, SetTextConvertsToColumnType) {
    Dataset ds = Questions({{"a", "x", 1}});
    ds.edit();
    ds.setText("fz", "42");
    EXPECT_TRUE(ds.value("fz").isInt());
    ds.setText("fz", "");
    // Empty text means null in a number column but stays an empty text in a string column.
    EXPECT_TRUE(ds.value("fz").isNull());
    ds.setText("kemu", "");
    EXPECT_TRUE(ds.value("kemu").isText());
    ds.post();
}

TEST(DecimalText, ShortestText) {
    // At most 15 significant digits are kept, which turns 0.1 + 0.2 (0.30000000000000004) into
    // "0.3" and cuts 10/3 after 14 decimals. A 15-digit whole number is still written out; 1e20
    // takes an exponent, without a plus sign.
    struct { double v; const char* text; } cases[] = {
        {2.5, "2.5"}, {2, "2"}, {10.0 / 3, "3.33333333333333"}, {0, "0"}, {-0.5, "-0.5"},
        {0.1 + 0.2, "0.3"}, {100, "100"}, {1e20, "1E20"}, {1.5e-7, "1.5E-7"}, {123456789012345.0, "123456789012345"},
    };
    for (auto& c : cases) EXPECT_EQ(DecimalText(c.v), c.text) << c.v;
    EXPECT_EQ(Value(3.0).asString(), "3");
    EXPECT_EQ(Value(int64_t(-7)).asString(), "-7");
    EXPECT_EQ(Value().asString(), "");
}
