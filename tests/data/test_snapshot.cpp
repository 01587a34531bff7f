// Snapshot bytes: the layout pinned on small datasets, round trips with pending changes,
// and refusal of damaged or foreign streams.
#include "data/snapshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

using namespace lq;

namespace {

// Builds expected bytes piece by piece.
struct Bytes {
    // The bytes so far. Each method appends here and returns *this, so the order of a call chain
    // is the order of the bytes.
    std::string b;
    Bytes& raw(std::string_view s) { b.append(s); return *this; }
    Bytes& u8(unsigned v) { b.push_back(char(v)); return *this; }
    // Low byte first: 0x0102 becomes 02 01.
    Bytes& u16(unsigned v) { u8(v & 0xFF); return u8((v >> 8) & 0xFF); }
    // The cast to unsigned makes the shifts well defined for negative values and gives two's
    // complement: -2 becomes FE FF FF FF.
    Bytes& i32(int32_t v) { for (int i = 0; i < 4; ++i) u8((uint32_t(v) >> (8 * i)) & 0xFF); return *this; }
    Bytes& i64(int64_t v) { for (int i = 0; i < 8; ++i) u8((uint64_t(v) >> (8 * i)) & 0xFF); return *this; }
    // The count is in bytes, not characters: "专业" is 6 bytes of UTF-8, so 06 00 00 00 comes first.
    Bytes& str(std::string_view s) { i32(int32_t(s.size())); return raw(s); }
    // Each column is its name twice, then size, type and the read-only flag; the auto-increment
    // counter closes the header. For "fz" that is 6 + 6 + 2 + 2 + 1 = 17 bytes.
    Bytes& header(std::initializer_list<FieldDef> fields, int32_t autoInc = 0) {
        raw("BinBufDataSet").u8(20).u16(unsigned(fields.size()));
        for (const auto& f : fields) str(f.name).str(f.name).u16(f.size).u16(unsigned(f.type)).u8(f.readOnly);
        return i32(autoInc);
    }
};

// The read-only flag is false here, so expected headers built from F carry 0 in that byte.
FieldDef F(const char* n, FieldType t, uint16_t size = 0) { return FieldDef{n, t, size, false, {}}; }

// Open but without rows. Tests append to it or compare it directly with a header.
Dataset TwoColumns() {
    Dataset ds;
    ds.setFields({F("primaryguid", FieldType::String, 50), F("fz", FieldType::Integer)});
    ds.open();
    return ds;
}

}  // namespace

TEST(Snapshot, EmptyDatasetIsHeaderOnlyAndLoadsOpenWithColumns) {
    Dataset ds = TwoColumns();
    std::string expect = Bytes().header({F("primaryguid", FieldType::String, 50), F("fz", FieldType::Integer)}).b;
    EXPECT_EQ(SnapshotBytes(ds), expect);

    Dataset back;
    // The load defines the columns and opens the dataset by itself; back was given neither.
    ASSERT_TRUE(LoadSnapshotBytes(back, expect));
    EXPECT_TRUE(back.active());
    EXPECT_EQ(back.recordCount(), 0);
    ASSERT_EQ(back.fieldCount(), 2);
    EXPECT_EQ(back.fields()[0].name, "primaryguid");
    EXPECT_EQ(back.fields()[0].size, 50);
    EXPECT_EQ(back.fields()[1].type, FieldType::Integer);
}

// Eight columns fill exactly one bitmap byte. Each value is chosen to show its width, sign or byte
// order.
TEST(Snapshot, ValueEncodingsOfEveryProducedType) {
    Dataset ds;
    ds.setFields({F("s", FieldType::String, 20), F("i", FieldType::Integer), F("l", FieldType::Largeint),
                  F("f", FieldType::Float), F("m", FieldType::Memo), F("b", FieldType::Blob),
                  F("a", FieldType::AutoInc), F("w", FieldType::Smallint)});
    ds.setAutoIncCounter(7);
    ds.open();
    ds.append();
    ds.setValue("s", "专业");
    ds.setValue("i", -2);
    ds.setValue("l", int64_t(1) << 40);
    ds.setValue("f", 2.5);
    ds.setValue("m", "line1\r\nline2");
    // The explicit length is needed because the data starts with a zero byte, which would
    // otherwise end the string at once.
    ds.setValue("b", std::string("\x00\xFF\x10", 3));
    // Setting the column by hand does not move the counter: the header below still has 7.
    ds.setValue("a", 9);
    ds.setValue("w", -3);
    ds.post();
    // Without the merge the row would still count as inserted and be written with state 4 and a
    // change number.
    ds.mergeChangeLog();

    Bytes e;
    e.header({F("s", FieldType::String, 20), F("i", FieldType::Integer), F("l", FieldType::Largeint),
              F("f", FieldType::Float), F("m", FieldType::Memo), F("b", FieldType::Blob),
              F("a", FieldType::AutoInc), F("w", FieldType::Smallint)},
             7);
    e.u8(254).u8(0).u8(0);   // unchanged: no change number; one bitmap byte, nothing null
    // 2.5 is 1.25 * 2, which as an IEEE double is 0x4004000000000000, written low byte first like
    // the integers.
    e.str("专业").i32(-2).i64(int64_t(1) << 40).i64(0x4004000000000000LL);
    // Smallint takes two bytes: -3 is 0xFFFD, so FD comes before FF. Memo and blob are counted
    // strings, and the line break in the memo is not converted.
    e.str("line1\r\nline2").str(std::string("\x00\xFF\x10", 3)).i32(9).u8(0xFD).u8(0xFF);
    EXPECT_EQ(SnapshotBytes(ds), e.b);

    Dataset back;
    // The load leaves the cursor on the first row, so the values can be read without calling
    // first().
    ASSERT_TRUE(LoadSnapshotBytes(back, e.b));
    EXPECT_EQ(back.autoIncCounter(), 7);
    EXPECT_EQ(back.asString("s"), "专业");
    EXPECT_EQ(back.asString("i"), "-2");
    EXPECT_EQ(back.asString("f"), "2.5");
    EXPECT_EQ(back.value("b").text(), std::string("\x00\xFF\x10", 3));
    EXPECT_EQ(back.asString("w"), "-3");
}

TEST(Snapshot, AllNullRowWritesBitmapOnlyAndInsertedRowCarriesChangeNumber) {
    Dataset ds = TwoColumns();
    ds.append();
    ds.post();
    Bytes e;
    e.header({F("primaryguid", FieldType::String, 50), F("fz", FieldType::Integer)});
    // State 4 marks an inserted row that was not merged, followed by its change number 0. Bitmap
    // 0x03 sets bits 0 and 1 for the two null columns, and null columns write no value.
    e.u8(254).u8(4).i32(0).u8(0x03);
    EXPECT_EQ(SnapshotBytes(ds), e.b);
}

TEST(Snapshot, NineColumnsUseTwoBitmapBytes) {
    Dataset ds;
    std::vector<FieldDef> defs;
    for (int i = 0; i < 9; ++i) defs.push_back(F(("c" + std::to_string(i)).c_str(), FieldType::Integer));
    ds.setFields(defs);
    ds.open();
    ds.append();
    for (int i = 0; i < 8; ++i) ds.setValue(i, i);
    ds.post();   // column 8 stays null
    ds.mergeChangeLog();
    std::string bytes = SnapshotBytes(ds);
    // An empty dataset with the same columns gives the header, so its length need not be worked
    // out by hand.
    std::string header = SnapshotBytes([&] { Dataset h; h.setFields(defs); h.open(); return h; }());
    ASSERT_EQ(bytes.substr(0, header.size()), header);
    std::string row = bytes.substr(header.size());
    // Marker and state take 2 bytes, the bitmap (9 + 7) / 8 = 2, and the eight integers 4 each: 36
    // in all. The null column adds nothing.
    ASSERT_EQ(row.size(), 2u + 2u + 8u * 4u);
    EXPECT_EQ((unsigned char)row[2], 0x00);
    EXPECT_EQ((unsigned char)row[3], 0x01);   // column 8 is bit 0 of the second byte
}

TEST(Snapshot, EditedRowIsWrittenTwiceWithOldAndCurrentValues) {
    Dataset ds = TwoColumns();
    ds.append();
    ds.setValue("primaryguid", "{A}");
    ds.setValue("fz", 1);
    ds.post();
    ds.mergeChangeLog();
    Dataset loaded;
    // Loading a merged snapshot gives a row without pending changes, so the edit below is the only
    // change.
    ASSERT_TRUE(LoadSnapshotBytes(loaded, SnapshotBytes(ds)));
    loaded.edit();
    loaded.setValue("fz", 5);
    loaded.post();

    Bytes e;
    e.header({F("primaryguid", FieldType::String, 50), F("fz", FieldType::Integer)});
    // State 1 holds the values before the edit and state 8 the current ones. The pair must stay
    // adjacent and in this order, since a lone state 1 record is refused.
    e.u8(254).u8(1).i32(0).u8(0).str("{A}").i32(1);
    e.u8(254).u8(8).i32(0).u8(0).str("{A}").i32(5);
    EXPECT_EQ(SnapshotBytes(loaded), e.b);

    Dataset again;
    ASSERT_TRUE(LoadSnapshotBytes(again, e.b));
    // The two records load as one visible row and one change. The old values are kept too, or the
    // second save could not give the same bytes.
    EXPECT_EQ(again.recordCount(), 1);
    EXPECT_EQ(again.asString("fz"), "5");
    EXPECT_EQ(again.changeCount(), 1);
    EXPECT_EQ(SnapshotBytes(again), e.b);
}

TEST(Snapshot, PendingChangesSurviveLoadAndSaveByteForByte) {
    Dataset ds = TwoColumns();
    for (int i = 1; i <= 5; ++i) {
        ds.append();
        ds.setValue("primaryguid", "k" + std::to_string(i));
        ds.setValue("fz", i);
        ds.post();
    }
    ds.mergeChangeLog();
    // Record numbers start at 1, so this is k2.
    ds.setRecNo(2);
    ds.deleteCurrent();            // k2: a deletion in the middle
    // Deleted rows are no longer visited, but k5 is still the last visible row at this point.
    ds.last();
    ds.deleteCurrent();            // k5: a deletion after the last visible row
    ds.first();
    ds.edit();
    // An empty Value is null, so the new record of k1 sets a bitmap bit and writes no number.
    ds.setValue("fz", Value());    // k1 changed to null
    ds.post();
    ds.append();
    ds.setValue("primaryguid", "new");
    ds.post();

    std::string first = SnapshotBytes(ds);
    Dataset back;
    ASSERT_TRUE(LoadSnapshotBytes(back, first));
    EXPECT_EQ(back.recordCount(), 4);   // k1 k3 k4 new
    // Two deletions, one edit and one insertion. The edit counts once although it takes two
    // records.
    EXPECT_EQ(back.changeCount(), 4);
    EXPECT_EQ(SnapshotBytes(back), first);

    // Record order in the stream: old k1, new k1, deleted k2, k3, k4, inserted, deleted k5.
    SnapshotHeader h;
    MemorySource src(first);
    SnapshotReader rd(src);
    // The header has to be read first, because the column types decide how the bytes of each
    // record are split.
    ASSERT_TRUE(rd.readHeader(h));
    // Pairs of state and key. State 0 is unchanged, 1 old values, 2 deleted, 4 inserted and 8
    // current values.
    std::vector<std::pair<int, std::string>> order;
    SnapshotRecord r;
    while (rd.nextRecord(r)) order.emplace_back(r.state, r.values[0].asString());
    std::vector<std::pair<int, std::string>> expect = {
        {1, "k1"}, {8, "k1"}, {2, "k2"}, {0, "k3"}, {0, "k4"}, {4, "new"}, {2, "k5"}};
    EXPECT_EQ(order, expect);
}

TEST(Snapshot, FileCopyKeepsBytes) {
    Dataset ds = TwoColumns();
    ds.append();
    ds.setValue("primaryguid", "x");
    ds.post();
    // The process id keeps test runs at the same time out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("lqsnap" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string a = (dir / "a.bin").string(), b = (dir / "b.bin").string();
    ASSERT_TRUE(SaveSnapshotFile(ds, a));
    Dataset loaded;
    ASSERT_TRUE(LoadSnapshotFile(loaded, a));
    // The data goes from ds to a.bin, to loaded, to b.bin and to check, so a loss in either
    // direction shows in the comparison.
    ASSERT_TRUE(SaveSnapshotFile(loaded, b));
    Dataset check;
    ASSERT_TRUE(LoadSnapshotFile(check, b));
    EXPECT_EQ(SnapshotBytes(check), SnapshotBytes(ds));
    std::string err;
    EXPECT_FALSE(LoadSnapshotFile(check, (dir / "missing.bin").string(), &err));
    EXPECT_FALSE(err.empty());
    // A device in place of a paper file is refused at once, not read without end.
    EXPECT_FALSE(LoadSnapshotFile(check, "/dev/zero", &err));
    EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
    // Cleared so that a message left by the failed load cannot satisfy the check after the save.
    err.clear();
    EXPECT_FALSE(SaveSnapshotFile(ds, (dir / "no/such/dir.bin").string(), &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);   // no temporary left
    std::filesystem::remove_all(dir);
}

TEST(Snapshot, RefusesForeignAndDamagedStreams) {
    std::string good = Bytes()
                           .header({F("primaryguid", FieldType::String, 50), F("fz", FieldType::Integer)})
                           .u8(254).u8(0).u8(0).str("abc").i32(3)
                           .b;
    // A null error means that the text is not pinned, only that there is one.
    struct Case { const char* what; std::string bytes; const char* error; };
    std::vector<Case> cases = {
        {"foreign", "PK\x03\x04 not a snapshot at all", kFormatNotRecognized},
        {"too short", "BinBuf", kFormatNotRecognized},
        {"version 10", "BinBufDataset" + std::string(20, '\0'), nullptr},
        {"old values without current values",
         Bytes().header({F("a", FieldType::Integer)}).u8(254).u8(1).i32(0).u8(0).i32(1).b, kFormatNotRecognized},
        {"old values followed by an unchanged row",
         Bytes().header({F("a", FieldType::Integer)}).u8(254).u8(1).i32(0).u8(0).i32(1).u8(254).u8(0).u8(0).i32(2).b,
         kFormatNotRecognized},
        {"unknown type code", Bytes().header({F("a", FieldType(99))}).b, nullptr},
        {"unsupported type code", Bytes().header({F("a", FieldType::Variant)}).b, nullptr},
        {"2 GB counted string in a short stream",
         Bytes().header({F("a", FieldType::String, 10)}).u8(254).u8(0).u8(0).i32(0x7FFFFFFF).raw("xyz").b, nullptr},
        {"negative length", Bytes().header({F("a", FieldType::Memo)}).u8(254).u8(0).u8(0).i32(-5).b, nullptr},
    };
    for (const auto& c : cases) {
        // The dataset starts open with columns, so the active() check below shows that a failed
        // load leaves it closed.
        Dataset ds = TwoColumns();
        std::string err;
        EXPECT_FALSE(LoadSnapshotBytes(ds, c.bytes, &err)) << c.what;
        EXPECT_FALSE(ds.active()) << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
        if (c.error) {
            EXPECT_EQ(err, c.error) << c.what;
        }
    }
    // Every cut inside a row record fails; cuts between records load the rows before them.
    for (size_t n = 0; n < good.size(); ++n) {
        Dataset ds;
        bool ok = LoadSnapshotBytes(ds, std::string_view(good).substr(0, n));
        // The row is marker and state 2, bitmap 1, "abc" 4 + 3 and the integer 4, so 14 bytes. The
        // header is 72 of the 86 bytes, and only the cut at 72 loads, as a dataset without rows.
        size_t headerLen = good.size() - (2 + 1 + 7 + 4);
        EXPECT_EQ(ok, n == headerLen) << "cut at " << n;
    }
    Dataset ds;
    // Reading stops without an error at a byte that is not the row marker 254, so the one row is
    // kept and the rest ignored.
    ASSERT_TRUE(LoadSnapshotBytes(ds, good + "\x01trailing"));
    EXPECT_EQ(ds.recordCount(), 1);
}

TEST(Snapshot, RecognizesBothIdentifiers) {
    EXPECT_TRUE(IsSnapshot("BinBufDataSet\x14"));
    // Only the identifier is compared, so this spelling is recognized even though loading such a
    // stream is refused above.
    EXPECT_TRUE(IsSnapshot("BinBufDataset"));
    EXPECT_FALSE(IsSnapshot("BinBufDataSe"));
    // The comparison is case-sensitive apart from the two accepted spellings.
    EXPECT_FALSE(IsSnapshot("binbufdataset"));
}
