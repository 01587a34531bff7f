// The local store: schema, preparation, typed query results, row saves.
#include "data/localstore.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using lqtest::Col;

// The exact texts, down to letter case and the space after "users", in the order the tables are
// created. StoredSchema() is compared with this list, so a change in either wording or order fails
// the tests.
const std::vector<std::string> kCreate = {
    "Create Table spectree(primaryguid varchar(50) primary key,specname varchar(50),speccode varchar(50))",
    "Create Table questions(primaryguid varchar(50) primary key,randid integer,Spec varchar(50),kemu varchar(50),kind varchar(30),ti text,daan text,dati text,fz varchar(20),df varchar(20),picture blob)",
    "Create Table test(primaryguid varchar(50) primary key,spec varchar(50),kind varchar(30),ti text,daan text,dati text,fz varchar(20),df varchar(20),picture blob)",
    "Create Table users (primaryguid varchar(50) primary key,uname varchar(30),upwd varchar(30),udw varchar(50),uxm varchar(30),uniqueid varchar(30),loginip varchar(30),limitpower varchar(30))",
    "Create Table scores(primaryguid varchar(50) primary key,sip varchar(30),uname varchar(30),sdw varchar(50),sxm varchar(30),szy varchar(30),testdate varchar(20),starttime varchar(30),endtime varchar(30),scj varchar(20))",
    "Create Table testset(primaryguid varchar(50) primary key,testinfo varchar(200),testtime integer,zhset varchar(50))",
    "Create Table randomset(primaryguid varchar(50) primary key,Spec varchar(50),testtime integer,zhset varchar(50),tlshu text)",
    "Create Table books(primaryguid varchar(50) primary key,BTitle varchar(200),Bdate varchar(20),Blib varchar(200),BTXT blob)",
};

// Reads a query through the store into a dataset.
lq::Dataset Query(lq::TDM& store, const std::string& sql) {
    // A failed query is reported with the store's reason, but the function goes on; the caller
    // then gets a dataset without rows.
    std::string bytes;
    EXPECT_TRUE(store.LocalQuery(sql, bytes)) << store.lastError();
    lq::Dataset ds;
    EXPECT_TRUE(lq::LoadSnapshotBytes(ds, bytes));
    return ds;
}

int64_t Count(lq::TDM& store, const std::string& table) {
    lq::Dataset ds = Query(store, "select count(*) from " + table);
    // -1 marks a query that gave no row, so a failure cannot pass for an empty table.
    return ds.isEmpty() ? -1 : ds.value(0).asInt();
}

// The eight tables and the three of the kept exams.
constexpr size_t kAllTables = 11;

// SQL of each of the eight tables as SQLite keeps it ("CREATE TABLE" upper-cased by SQLite).
std::vector<std::string> StoredSchema(lq::TDM& store) {
    // Ordering by rowid lists the tables as they were added to the schema, which lets the result
    // be compared with kCreate directly.
    lq::Dataset ds = Query(store, "select sql from sqlite_master where type='table' and name not in "
                                  "('attempts','attemptpapers','answers') order by rowid");
    std::vector<std::string> out;
    for (int r = 1; r <= ds.recordCount(); ++r) {
        ds.setRecNo(r);
        // "CREATE TABLE" has 12 characters; they are cut off and replaced with the spelling of
        // kCreate, while the rest of the statement is compared as stored.
        out.push_back("Create Table" + ds.asString(0).substr(12));
    }
    return out;
}

// Only the data directory is made here. Each test opens its own TDM, so it can first put a
// database file in place, remove the directory, or open the same file several times.
struct Store : ::testing::Test {
    lqtest::TempDir dir;
    void SetUp() override { fs::create_directory(dir / "data"); }
};

TEST(Schema, StatementsAndSeedArePinned) {
    EXPECT_EQ(lq::SchemaStatements(), kCreate);
    EXPECT_EQ(lq::SchemaTables(), (std::vector<std::string>{"spectree", "questions", "test", "users", "scores",
                                                           "testset", "randomset", "books"}));
    // The quote inside the key is doubled, {K'1} becoming '{K''1}', because this statement carries
    // the key as a literal.
    EXPECT_EQ(lq::SeedTestsetStatement("{K'1}"),
              "insert into testset(primaryguid,testtime,zhset)values('{K''1}',60,'11111111')");
}

TEST_F(Store, FreshDatabaseHasTheEightTablesAndOneSeedRow) {
    lq::TDM store(dir.path());
    ASSERT_TRUE(store.connected()) << store.lastError();
    EXPECT_TRUE(fs::exists(dir / "data/mydb.db"));
    EXPECT_EQ(StoredSchema(store), kCreate);
    EXPECT_EQ(store.tableNames().size(), kAllTables);
    for (const char* kept : {"attempts", "attemptpapers", "answers"}) EXPECT_EQ(Count(store, kept), 0) << kept;

    lq::Dataset ts = Query(store, "select * from testset");
    ASSERT_EQ(ts.recordCount(), 1);
    std::string key = ts.asString("primaryguid");
    // 32 hex digits, four hyphens and two braces.
    ASSERT_EQ(key.size(), 38u);
    EXPECT_EQ(key[0], '{');
    EXPECT_EQ(key[12], 'C');
    // The seed statement names only primaryguid, testtime and zhset, so testinfo stays null.
    EXPECT_TRUE(ts.isNull("testinfo"));
    EXPECT_EQ(ts.value("testtime"), lq::Value(60));
    EXPECT_EQ(ts.asString("zhset"), "11111111");

    lq::Dataset mode = Query(store, "pragma journal_mode");
    // SQLite cannot change the page size of a database that is already in WAL mode, so the size
    // checked below holds only if it is set before the journal mode.
    EXPECT_EQ(mode.asString(0), "wal");
    // large pages, set before the log made the file's first page
    EXPECT_EQ(Query(store, "pragma page_size").value(0).asInt(), 32768);
}

TEST_F(Store, AnOlderFileWithSmallPagesOpensAsItIs) {
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "data/mydb.db").c_str(), &db), SQLITE_OK);
        // Sets up a file already in WAL mode with 4096-byte pages, and a books table whose single
        // column differs from the schema.
        sqlite3_exec(db, "pragma page_size=4096; pragma journal_mode=WAL; create table books(x); insert into books values(7)",
                     nullptr, nullptr, nullptr);
        // Closed before the store opens the file, so that no second connection is left on it.
        sqlite3_close(db);
    }
    lq::TDM store(dir.path());
    ASSERT_TRUE(store.connected()) << store.lastError();
    EXPECT_EQ(Query(store, "pragma page_size").value(0).asInt(), 4096);
    // The row is still there: a table that exists is left alone even when its columns differ from
    // the schema, and only the other ten are added.
    EXPECT_EQ(Count(store, "books"), 1);
    EXPECT_EQ(store.tableNames().size(), kAllTables);
}

TEST_F(Store, RestartCreatesNothingAndMissingTablesAreAddedAlone) {
    {
        lq::TDM store(dir.path());
        ASSERT_TRUE(store.LocalExecute("drop table books"));
        // A second row, so that the next opening can tell an untouched testset (2 rows) from one
        // that was seeded again (3) or created anew (1).
        ASSERT_TRUE(store.LocalExecute("insert into testset(primaryguid,testtime) values('{X}',90)"));
    }
    {
        lq::TDM store(dir.path());
        EXPECT_EQ(Count(store, "testset"), 2);
        std::vector<std::string> schema = StoredSchema(store);
        ASSERT_EQ(schema.size(), 8u);
        EXPECT_EQ(schema.back(), kCreate.back());   // books created again, last
    }
    // The third opening finds all tables in place and must change nothing; the block above has
    // already closed its store.
    lq::TDM again(dir.path());
    EXPECT_EQ(Count(again, "testset"), 2);
    EXPECT_EQ(StoredSchema(again).size(), 8u);
}

TEST_F(Store, TableNamesAreComparedWithoutLetterCase) {
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "data/mydb.db").c_str(), &db), SQLITE_OK);
        // The same name in capitals and with other columns. SQLite ignores letter case in table
        // names, so trying to create testset beside it would fail.
        sqlite3_exec(db, "create table TESTSET(primaryguid varchar(50) primary key, x text)", nullptr, nullptr,
                     nullptr);
        sqlite3_close(db);
    }
    lq::TDM store(dir.path());
    EXPECT_EQ(Count(store, "testset"), 0);   // not re-created, so not seeded
    EXPECT_EQ(store.tableNames().size(), kAllTables);
}

TEST_F(Store, WithoutDataDirectoryEveryOperationFails) {
    fs::remove(dir / "data");
    // The constructor does not throw when the file cannot be opened. The store exists unconnected,
    // and its operations answer false.
    lq::TDM store(dir.path());
    EXPECT_FALSE(store.connected());
    std::string out;
    EXPECT_FALSE(store.LocalExecute("delete from test"));
    EXPECT_FALSE(store.LocalQuery("select * from test", out));
    EXPECT_FALSE(store.LocalSaveRow("test", out));
}

TEST_F(Store, ExecuteAndQueryErrorsAnswerFalse) {
    lq::TDM store(dir.path());
    // Filled beforehand to show that a failed query empties the output, so a caller cannot go on
    // with bytes of an earlier result.
    std::string out = "stale";
    EXPECT_FALSE(store.LocalQuery("select * from nosuch", out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(store.LocalExecute("insert into nosuch values(1)"));
    EXPECT_FALSE(store.LocalExecute(""));
    // One statement per call: a second one is refused, not run.
    EXPECT_FALSE(store.LocalExecute("delete from testset; drop table books"));
    // The seed row is still there, so the text was refused before its first statement ran, and
    // books survived as well.
    EXPECT_EQ(Count(store, "testset"), 1);
    EXPECT_EQ(store.tableNames().size(), kAllTables);
    // A closing semicolon, spaces and a comment after the statement do not count as a second one.
    EXPECT_TRUE(store.LocalExecute("delete from testset;  -- done\n"));
    EXPECT_EQ(Count(store, "testset"), 0);
}

TEST(Schema, ColumnTypesFromDeclaredTypes) {
    struct Case { const char* decl; lq::FieldType type; int size; };
    using T = lq::FieldType;
    // Without a length varchar gets 255, and 40000 is cut to 32767. For decimals both precision
    // and scale count: numeric(10,2) is BCD, while decimal(20,2) and decimal(12,5) are FMTBcd;
    // without a scale, 18 digits still fit Largeint and 19 do not.
    const Case cases[] = {
        {"varchar(50)", T::String, 50},     {"VARCHAR", T::String, 255},      {"varchar(40000)", T::String, 32767},
        {"integer", T::Integer, 0},         {"int8", T::Integer, 0},          {"bigint", T::Largeint, 0},
        {"largeint", T::Largeint, 0},       {"smallint", T::Smallint, 0},     {"tinyint", T::Smallint, 0},
        {"word", T::Word, 0},               {"boolean", T::Boolean, 0},       {"real", T::Float, 0},
        {"float", T::Float, 0},             {"double precision", T::Float, 0}, {"timestamp", T::DateTime, 0},
        {"datetime", T::DateTime, 0},       {"date", T::Date, 0},             {"time", T::Time, 0},
        {"currency", T::Currency, 0},       {"money", T::Currency, 0},        {"char(3)", T::FixedChar, 3},
        {"numeric", T::Largeint, 0},        {"numeric(10,2)", T::BCD, 0},     {"decimal(20,2)", T::FMTBcd, 0},
        {"decimal(12,5)", T::FMTBcd, 0},    {"decimal(19)", T::FMTBcd, 0},    {"decimal(18)", T::Largeint, 0},
        {"text", T::Memo, 0},               {"clob", T::Memo, 0},             {"blob", T::Blob, 0},
        {"nchar(4)", T::FixedWideChar, 4},  {"nvarchar(9)", T::WideString, 9}, {"nclob", T::WideMemo, 0},
        {"varbinary(8)", T::VarBytes, 8},   {"binary", T::Bytes, 255},        {"string", T::String, 255},
    };
    for (const Case& c : cases) {
        lq::FieldDef f = lq::FieldFromDeclType("c", c.decl, false);
        EXPECT_EQ(f.type, c.type) << c.decl;
        EXPECT_EQ(f.size, c.size) << c.decl;
    }
    // The last argument says that the column is the primary key. In SQLite only the bare type
    // INTEGER makes such a column the row's own number, so integer(4) stays a plain Integer.
    EXPECT_EQ(lq::FieldFromDeclType("id", "INTEGER", true).type, T::AutoInc);
    EXPECT_EQ(lq::FieldFromDeclType("id", "integer(4)", true).type, T::Integer);
}

TEST_F(Store, QueryColumnsAreTypedByTheSchema) {
    lq::TDM store(dir.path());
    lq::Dataset q = Query(store, "select * from questions");
    using T = lq::FieldType;
    const std::vector<std::tuple<std::string, T, int>> expected = {
        {"primaryguid", T::String, 50}, {"randid", T::Integer, 0}, {"Spec", T::String, 50},
        {"kemu", T::String, 50},        {"kind", T::String, 30},   {"ti", T::Memo, 0},
        {"daan", T::Memo, 0},           {"dati", T::Memo, 0},      {"fz", T::String, 20},
        {"df", T::String, 20},          {"picture", T::Blob, 0}};
    ASSERT_EQ(q.fieldCount(), int(expected.size()));
    EXPECT_TRUE(q.active());
    // With no row to look at, the types can only come from the declared column types.
    EXPECT_TRUE(q.isEmpty());
    for (int i = 0; i < q.fieldCount(); ++i) {
        EXPECT_EQ(q.fields()[size_t(i)].name, std::get<0>(expected[size_t(i)]));
        EXPECT_EQ(q.fields()[size_t(i)].type, std::get<1>(expected[size_t(i)])) << i;
        EXPECT_EQ(q.fields()[size_t(i)].size, std::get<2>(expected[size_t(i)])) << i;
    }

    // An INTEGER PRIMARY KEY is an auto-increment column; expressions are typed by their value.
    ASSERT_TRUE(store.LocalExecute("create table extra(id INTEGER primary key, n numeric(10,2))"));
    ASSERT_TRUE(store.LocalExecute("insert into extra(n) values(1.25)"));
    // id is read as declared, but id*2 is an expression and has only its value to go by, hence
    // AutoInc against Largeint. A bare null has neither and falls back to String.
    lq::Dataset e = Query(store, "select id, n, id*2, 0.5, x'00ff', 'a', null from extra");
    std::vector<T> types;
    for (const auto& f : e.fields()) types.push_back(f.type);
    EXPECT_EQ(types, (std::vector<T>{T::AutoInc, T::BCD, T::Largeint, T::Float, T::Blob, T::String, T::String}));
    EXPECT_EQ(e.value(0), lq::Value(1));
    EXPECT_EQ(e.value(2), lq::Value(2));
    EXPECT_EQ(e.value(3), lq::Value(0.5));
    // The length of 2 keeps the leading zero byte, which would otherwise end the expected text at
    // once.
    EXPECT_EQ(e.asString(4), std::string("\0\xff", 2));
    EXPECT_TRUE(e.value(6).isNull());
}

TEST_F(Store, RowsLoadedAsTheyComeMatchTheWholeSnapshot) {
    lq::TDM store(dir.path());
    ASSERT_TRUE(store.LocalExecute("create table extra(id INTEGER primary key, n numeric(10,2), w word, b boolean)"));
    // The rows mix fractions, nulls and both ends of the word column's use, 65535 and -1, so that
    // the two ways of loading are compared on awkward values too.
    for (const char* v : {"(1.25, 65535, 1)", "(null, -1, 0)", "(3, null, null)"})
        ASSERT_TRUE(store.LocalExecute(std::string("insert into extra(n, w, b) values") + v));
    ASSERT_TRUE(store.LocalExecute("insert into questions(primaryguid, randid, ti, picture) values"
                                   "('{A}', 7, '第一题', x'00ff10'), ('{B}', null, null, null)"));
    // Covers declared columns, expressions, texts with a blob, a result without rows and a bare
    // constant.
    for (const std::string sql : {"select * from extra", "select id, n*2, 'a', x'00', null, 0.5 from extra",
                                  "select * from questions", "select * from questions where 0", "select 1"}) {
        lq::Dataset whole = Query(store, sql);
        lq::Dataset streamed;
        lq::DatasetSink sink(streamed);
        ASSERT_TRUE(store.LocalQuery(sql, sink)) << store.lastError();
        // finish() comes after the query has delivered its rows and tells whether the dataset was
        // completed; the dataset is examined only after that.
        ASSERT_TRUE(sink.finish());
        EXPECT_TRUE(streamed.active());
        EXPECT_EQ(streamed.recordCount(), whole.recordCount()) << sql;
        // Comparing the snapshots covers columns, types and every value in one go.
        EXPECT_EQ(lq::SnapshotBytes(streamed), lq::SnapshotBytes(whole)) << sql;
    }
    // A record that does not decode fails the query, and the dataset is left closed.
    lq::Dataset broken;
    lq::DatasetSink sink(broken);
    std::string header;
    {
        lq::Dataset empty = Query(store, "select * from questions where 0");
        // The snapshot of a dataset without rows serves as the header alone, so a record can be
        // added to it by hand.
        header = lq::SnapshotBytes(empty);
    }
    sink.write(header.data(), header.size());
    const char junk[] = {char(lq::kRowMarker), 0, 1};   // a record cut short
    sink.write(junk, sizeof junk);
    // The damage shows when the record is declared complete, not while its bytes are written. The
    // exception is what stops a running query; finish() afterwards confirms that the dataset is
    // unusable.
    EXPECT_THROW(sink.recordDone(), std::runtime_error);
    EXPECT_FALSE(sink.finish());
    EXPECT_FALSE(broken.active());
}

// A one-row questions snapshot.
std::string QuestionRow(const std::string& key, lq::Value ti, lq::Value picture, int extraColumns = 0) {
    lq::Dataset ds;
    std::vector<lq::FieldDef> f;
    for (const auto& [name, type] : std::vector<std::pair<const char*, lq::FieldType>>{
             {"primaryguid", lq::FieldType::String}, {"randid", lq::FieldType::Integer},
             {"Spec", lq::FieldType::String},        {"kemu", lq::FieldType::String},
             {"kind", lq::FieldType::String},        {"ti", lq::FieldType::Memo},
             {"daan", lq::FieldType::Memo},          {"dati", lq::FieldType::Memo},
             {"fz", lq::FieldType::String},          {"df", lq::FieldType::String},
             {"picture", lq::FieldType::Blob}})
        f.push_back(Col(name, type, 50));
    for (int i = 0; i < extraColumns; ++i) f.push_back(Col("x" + std::to_string(i), lq::FieldType::String, 5));
    if (extraColumns < 0) f.pop_back();
    ds.setFields(f);
    ds.open();
    ds.append();
    ds.setValue("primaryguid", key);
    ds.setValue("Spec", "jsj");
    ds.setValue("ti", std::move(ti));
    // With a negative extraColumns there is no picture column left to set.
    if (extraColumns >= 0) ds.setValue("picture", std::move(picture));
    // A number given to a String column; the save test reads it back as the text "2.5".
    ds.setValue("fz", 2.5);
    ds.post();
    return lq::SnapshotBytes(ds);
}

TEST_F(Store, SaveRowInsertsThenUpdatesAndNullKeepsTheStoredValue) {
    lq::TDM store(dir.path());
    // The length is given because the fifth of the seven bytes is zero and would end a plain C
    // string after "PNG".
    const std::string picture("\x89PNG\0\x01\x02", 7);
    ASSERT_TRUE(store.LocalSaveRow("questions", QuestionRow("{K1}", "题目一", picture))) << store.lastError();
    ASSERT_TRUE(store.LocalSaveRow("questions", QuestionRow("{K2}", "其他", lq::Value())));
    EXPECT_EQ(Count(store, "questions"), 2);

    // Update: new text, null picture keeps the picture.
    ASSERT_TRUE(store.LocalSaveRow("questions", QuestionRow("{K1}", "题目改", lq::Value())));
    EXPECT_EQ(Count(store, "questions"), 2);
    lq::Dataset q = Query(store, "select * from questions where primaryguid='{K1}'");
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q.asString("ti"), "题目改");
    EXPECT_EQ(q.asString("picture"), picture);
    EXPECT_EQ(q.asString("fz"), "2.5");
    EXPECT_EQ(q.asString("Spec"), "jsj");
    // kemu was never set in either save, so the skipped null left it null in the inserted row as
    // well.
    EXPECT_TRUE(q.isNull("kemu"));

    // Asks SQLite for the storage class itself: a picture bound as text or a number kept as real
    // would look the same through the dataset.
    lq::Dataset typed = Query(store, "select typeof(picture), typeof(ti), typeof(fz) from questions where primaryguid='{K1}'");
    EXPECT_EQ(typed.asString(0), "blob");
    EXPECT_EQ(typed.asString(1), "text");
    EXPECT_EQ(typed.asString(2), "text");
}

TEST_F(Store, SaveRowWritesOnlyTheFirstRowAndKeysAreBound) {
    lq::TDM store(dir.path());
    lq::Dataset ds;
    // The key holds a quote and a whole drop statement. Pasted into the SQL it would end the
    // literal; as a bound value it is stored and read back character for character.
    ASSERT_TRUE(lq::LoadSnapshotBytes(ds, QuestionRow("{A'); drop table books; --}", "一", lq::Value())));
    // Leaves the cursor on the second row when the snapshot is taken, so the check shows that the
    // first row is saved and not the current one.
    ds.append();
    ds.setValue("primaryguid", "{B}");
    ds.post();
    ASSERT_EQ(ds.recordCount(), 2);
    ASSERT_TRUE(store.LocalSaveRow("questions", lq::SnapshotBytes(ds))) << store.lastError();
    lq::Dataset q = Query(store, "select primaryguid from questions");
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q.asString(0), "{A'); drop table books; --}");
    EXPECT_EQ(store.tableNames().size(), kAllTables);
    EXPECT_EQ(Count(store, "books"), 0);
}

TEST_F(Store, SaveRowRefusalsAnswerFalseAndWriteNothing) {
    lq::TDM store(dir.path());
    // The snapshot must have exactly as many columns as the table, and 12 or 10 instead of 11 are
    // both refused.
    EXPECT_FALSE(store.LocalSaveRow("questions", QuestionRow("{K1}", "x", lq::Value(), 1)));   // one more
    EXPECT_FALSE(store.LocalSaveRow("questions", QuestionRow("{K1}", "x", lq::Value(), -1)));  // one less
    EXPECT_FALSE(store.LocalSaveRow("questions", "not a snapshot"));
    EXPECT_FALSE(store.LocalSaveRow("nosuch", QuestionRow("{K1}", "x", lq::Value())));
    // The table argument must be a plain table name; text that continues the SQL after it is
    // refused.
    EXPECT_FALSE(store.LocalSaveRow("questions where 1=1", QuestionRow("{K1}", "x", lq::Value())));
    // Cut to 40 bytes, so the snapshot breaks off early; it must fail as a whole and not save what
    // could still be read.
    EXPECT_FALSE(store.LocalSaveRow("questions", QuestionRow("", "x", lq::Value()).substr(0, 40)));
    lq::Dataset none;
    none.setFields({Col("primaryguid", lq::FieldType::String, 50)});
    none.open();
    // A well-formed snapshot without rows has nothing to save, and that counts as a failure.
    EXPECT_FALSE(store.LocalSaveRow("questions", lq::SnapshotBytes(none)));
    EXPECT_EQ(Count(store, "questions"), 0);

    // The database refusing the write (a failing trigger) is an answer, not an exception.
    ASSERT_TRUE(store.LocalExecute(
        "create trigger noins before insert on questions begin select raise(abort, 'refused'); end"));
    EXPECT_FALSE(store.LocalSaveRow("questions", QuestionRow("{K9}", "x", lq::Value())));
    // The text given to raise() reaches the caller through lastError().
    EXPECT_NE(store.lastError().find("refused"), std::string::npos);
}

}  // namespace

namespace {

TEST(SnapshotBuffer, GrowsPastTheMappingThresholdKeepingEveryByte) {
    lq::SnapshotBuffer buffer;
    std::string expected;
    for (int i = 0; i < 200000; ++i) {   // about 5 MB in small and odd-sized pieces
        // Every 97th piece carries a block of 4000 equal bytes, the others only a few characters,
        // so the buffer has to grow at uneven positions. The largest product, 199999 * 7919, still
        // fits an int.
        std::string piece = std::to_string(i * 7919) + (i % 97 == 0 ? std::string(4000, char(i)) : "|");
        buffer.write(piece.data(), piece.size());
        expected += piece;
    }
    ASSERT_EQ(buffer.size(), expected.size());
    // Compared inside EXPECT_TRUE, so a difference does not print megabytes of data.
    EXPECT_TRUE(buffer.view() == expected);
    // After clear() writing starts again at the front; nothing of the old content may show behind
    // the new byte.
    buffer.clear();
    buffer.write("x", 1);
    EXPECT_EQ(buffer.view(), "x");
}

TEST_F(Store, LargeResultsComeBackWhole) {
    lq::TDM store(dir.path());
    ASSERT_TRUE(store.LocalExecute("insert into books(primaryguid,BTXT) values('{B1}', randomblob(3000000))"));
    ASSERT_TRUE(store.LocalExecute("insert into books(primaryguid,BTXT) values('{B2}', 'short')"));
    // SQLite works out the length and the hex of the tail itself, so they check the blob
    // independently of how it was carried over.
    lq::Dataset ds = Query(store, "select BTXT, length(BTXT), hex(substr(BTXT, 2999990)) from books order by primaryguid");
    ASSERT_EQ(ds.recordCount(), 2);
    EXPECT_EQ(ds.asString(0).size(), 3000000u);
    EXPECT_EQ(ds.value(1), lq::Value(3000000));
    // substr in SQL counts from 1 and here from 0, so 2999990 there is 2999989 here; both take the
    // last 11 bytes, 22 hex digits.
    std::string tail = ds.asString(0).substr(2999989), hex;
    for (unsigned char c : tail) {
        static const char* digits = "0123456789ABCDEF";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    EXPECT_EQ(hex, ds.asString(2));
    ds.next();
    // A text stored in the blob column comes back with its own bytes, also right after a row of 3
    // MB.
    EXPECT_EQ(ds.asString(0), "short");
}

}  // namespace
