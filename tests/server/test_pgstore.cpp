// The PostgreSQL store against the SQLite one: the program's queries mapped from SQLite's dialect
// (and what the mapping refuses), the same replies from both stores for the same rows, moving a
// store both ways, the server living through a stopped database, and two server processes on one.
#include "exam/serverexam.h"
#include "pgdialect.h"
#include "question/questionlogic.h"
#include "serverfixture.h"
#include "serverprocess.h"
#include "storecopy.h"
#include "storerules.h"

#include <map>
#include <thread>

namespace {

using lqserver::ReadAccess;

// Serves both tables below. The accepted cases compare expected with the whole mapped text; the
// refused ones take it as a prefix, so a refusal may be cut short there, as "collations" is.
struct Mapped {
    const char* sql;
    const char* expected;   // the PostgreSQL text, or the start of the refusal after "not served on this store: "
};

// Gives back the mapped text or the refusal in one string, and ok tells which of the two it is. A
// caller that ignores ok can't tell a mapped query from an error text.
std::string Map(const std::string& sql, ReadAccess access, const std::string& caller, bool& ok) {
    std::string out, error;
    // The translator asks this callback what may be read of a table. The name users is fixed to
    // None whatever access the test passes, which is how the refusal cases on users work although
    // they are run with ReadAccess::All.
    ok = lqserver::TranslateQuery(
        sql, [&](const std::string& t) { return t == "users" ? ReadAccess::None : access; }, caller, out, error);
    return ok ? out : error;
}

// The pairs pin where the two dialects differ. An unaliased expression gets its source text as a
// quoted alias, so that the reply's column keeps the name SQLite gives it. SQLite sorts nulls
// lowest, hence "nulls first" going up and "nulls last" going down. Its like ignores ASCII case
// and has no default escape character, hence ilike with escape ''. "limit 5, 10" means skip 5 and
// take 10, so it turns into "limit 10 offset 5".
TEST(PgDialect, TheProgramsQueriesAreMappedToPostgres) {
    const Mapped cases[] = {
        {"select * from questions where spec='jsj'", "select * from questions where spec = 'jsj'"},
        {"select distinct kemu from questions where spec='a''b\\c'", "select distinct kemu from questions where spec = 'a''b\\c'"},
        {"select primaryguid,ti,daan,picture from questions where primaryguid in ('{A}','{B}')",
         "select primaryguid, ti, daan, picture from questions where primaryguid in ('{A}', '{B}')"},
        {"select * from questions where Spec='x' Order By Random()",
         "select * from questions where spec = 'x' order by random() nulls first"},
        {"select count(*) from spectree", "select count(*) as \"count(*)\" from spectree"},
        {"select count(*) n, max(randid) from questions q", "select count(*) n, max(randid) as \"max(randid)\" from questions q"},
        {"select BTitle from books where BTitle like '%a\\b%'", "select btitle from books where btitle ilike '%a\\b%' escape ''"},
        {"select * from books where BTitle not like 'x#%' escape '#' and Blib='y'",
         "select * from books where btitle not ilike 'x#%' escape '#' and blib = 'y'"},
        {"select ifnull(df,'-'), instr(ti,'B') i, substr(ti,2,3) s from test",
         "select coalesce(df, '-') as \"ifnull(df,'-')\", strpos(ti, 'B') i, substr(ti, 2, 3) s from test"},
        {"select group_concat(kind) g, total(randid) t, iif(randid>1,'a','b') c, min(1,2) m from questions",
         "select string_agg(cast(kind as text), ',') g, coalesce(sum(randid), 0.0) t, (case when randid > 1 then 'a' else 'b' end) c, least(1, 2) m from questions"},
        {"select * from questions order by kemu desc, kind limit 5, 10",
         "select * from questions order by kemu desc nulls last, kind nulls first limit 10 offset 5"},
        {"select * from spectree where specname == \"specname\" and speccode != 'x' limit 3 offset 1",
         "select * from spectree where specname = specname and speccode != 'x' limit 3 offset 1"},
        {"select cast(fz as integer) f from test where fz is not null",
         "select cast(fz as bigint) f from test where fz is not null"},
        {"select * from test where spec in (select spec from test where kind='单选题')",
         "select * from test where spec in (select spec from test where kind = '单选题')"},
    };
    // Compared as exact text, spacing included: a change in how the translator prints tokens fails
    // here even where PostgreSQL would read both texts alike.
    for (const auto& c : cases) {
        bool ok = false;
        EXPECT_EQ(Map(c.sql, ReadAccess::All, "t", ok), c.expected) << c.sql;
        EXPECT_TRUE(ok) << c.sql;
    }
}

// A restricted table is replaced by a subquery that bears the table's own name or its alias. The
// rest of the statement can then stay as it was written, and no condition in it can bring back a
// row that the subquery has left out.
TEST(PgDialect, RowsAKeyOrAShapeOnlyAreCutInTheStatement) {
    bool ok = false;
    // Another user's rows never reach the caller, whatever the name holds.
    EXPECT_EQ(Map("select * from scores", ReadAccess::OwnRows, "o'brien", ok),
              "select * from (select * from scores where uname = 'o''brien') as scores");
    // With an alias in the query the subquery takes that alias instead of the table name;
    // otherwise s.scj would refer to nothing.
    EXPECT_EQ(Map("select s.scj from scores s", ReadAccess::OwnRows, "bob", ok),
              "select s.scj from (select * from scores where uname = 'bob') s");
    // "where false" keeps the columns while dropping the rows, so the caller still receives a
    // reply of the right shape.
    EXPECT_EQ(Map("select * from test", ReadAccess::NoRows, "bob", ok), "select * from (select * from test where false) as test");
    // The answer key is the null of a row that never joins, still the table's column.
    const std::string unkeyed = Map("select daan from questions where Spec='a'", ReadAccess::Unkeyed, "bob", ok);
    EXPECT_TRUE(ok);
    // Fragments are searched rather than the full text, so the column list isn't pinned here. What
    // counts is the source of a column: daan comes from lq_k, the side joined on false and
    // therefore null, while ti comes from lq_t, the real row.
    EXPECT_NE(unkeyed.find("lq_k.daan"), std::string::npos) << unkeyed;
    EXPECT_NE(unkeyed.find("lq_t.ti"), std::string::npos) << unkeyed;
    // The derived table is again called questions, which lets the caller's own condition on spec
    // follow it unchanged.
    EXPECT_NE(unkeyed.find("left join questions lq_k on false) as questions where spec = 'a'"), std::string::npos) << unkeyed;
    // Subqueries are cut the same way.
    const std::string nested = Map("select * from spectree where exists (select 1 from scores)", ReadAccess::OwnRows, "bob", ok);
    EXPECT_NE(nested.find("(select * from scores where uname = 'bob') as scores"), std::string::npos) << nested;
}

// The mapping works from what it knows: a table, function, character or clause outside that is
// refused with a reason, not passed on to PostgreSQL. A new construct in the program's queries
// therefore needs support in the translator first, and a case in the table above.
TEST(PgDialect, WhatTheMappingDoesNotKnowIsRefused) {
    const Mapped refused[] = {
        {"select * from pg_class", "table pg_class is not readable"},
        {"select * from users where uname='alice'", "users is read only"},
        {"select * from spectree union select * from users", "users is read only"},
        {"select * from public.spectree", "a table is named without its schema"},
        {"select pg_sleep(10)", "function pg_sleep is not allowed"},
        {"select pg_catalog.upper('a') from spectree", "a function is named without its schema"},
        {"select * from spectree; delete from spectree", "the character ; is not served"},
        {"select * from spectree -- x", "comments are not served"},
        {"select * from spectree /* x */", "comments are not served"},
        {"select specname::text from spectree", "the character : is not served"},
        {"select E'\\x41' from spectree", "a prefixed literal"},
        {"select X'41' from spectree", "a prefixed literal"},
        {"select $1 from spectree", "the character $ is not served"},
        {"select ? from spectree", "the character ? is not served"},
        {"select current_user", "the engine's user is not readable"},
        {"select rowid from spectree", "rowid is not served"},
        {"select * from spectree where specname glob 'a*'", "glob is not served"},
        {"select * from spectree where specname collate nocase = 'a'", "collations"},
        {"with x as (select 1) select * from x", "only a select is a query"},
        {"select * from (values(1))", "a from list names tables or subqueries"},
        {"select * from spectree where specname in (values('a'))", "a values list is not served"},
        {"select typeof(1)", "function typeof is not served"},
        {"select date('now')", "function date is not served"},
        {"select * from lateral (select 1)", "table lateral is not readable"},
        {"select * from spectree for update", "locking clauses are not served"},
        {"delete from spectree", "only a select is a query"},
        {"select * from spectree where 'a", "a literal is not closed"},
        {"select (1 from spectree", "a parenthesis is not closed"},
        {"select * from", "a from list ends without its table"},
        {"select 0x10", "hexadecimal numbers are not served"},
        {"select * from spectree order by specname nulls last", "nulls first/last is not SQLite's"},
        {"select cast(1 as regclass)", "a cast to regclass is not served"},
    };
    bool ok = true;
    // Kept as an array because building a std::string from a plain literal would stop at the
    // embedded zero and lose "or 1=1". sizeof counts the closing terminator as well, so one is
    // taken off; the zero inside the text stays.
    static const char withZero[] = "select * from scores where uname='a\0' or 1=1";
    EXPECT_EQ(Map(std::string(withZero, sizeof withZero - 1), ReadAccess::OwnRows, "t", ok),
              "not served on this store: a zero byte in a query");
    for (const auto& c : refused) {
        // Starts as true, so the check below proves that the translator itself reported the
        // refusal.
        bool ok = true;
        const std::string error = Map(c.sql, ReadAccess::All, "t", ok);
        EXPECT_FALSE(ok) << c.sql;
        // rfind with position 0 can match only at the start of the string, which makes this a test
        // for a prefix.
        EXPECT_EQ(error.rfind(std::string("not served on this store: ") + c.expected, 0), 0u) << c.sql << " -> " << error;
    }
}

// PostgreSQL numbers its parameters, so the question marks of a shape become $1, $2 and so on from
// left to right. The values must be bound in that same order.
TEST(PgDialect, StatementShapesBecomeParameterizedStatements) {
    // Runs over the whole rule table, so a shape added there later is checked for leftover
    // question marks without a change here.
    for (const auto& rule : lqserver::StatementRules()) {
        const std::string text = lqserver::StatementText(rule.shape);
        EXPECT_EQ(text.find('?'), std::string::npos) << text;
    }
    EXPECT_EQ(lqserver::StatementText("delete from questions where spec = ? and ( kemu = ? ) and ( kind = ? )"),
              "delete from questions where spec = $1 and ( kemu = $2 ) and ( kind = $3 )");
}

// Makes repeatable binary data: the bytes run 0, 131, 11 (262 % 251) and so on, and repeat after
// 251 of them. They include zero bytes and values above 127, which would be damaged if a store
// handled the picture as text.
std::string Picture(size_t bytes) {
    std::string png(bytes, '\0');
    for (size_t i = 0; i < png.size(); ++i) png[i] = char(i * 131 % 251);
    return png;
}

// The same rows in both stores, written through the record exchange.
class BothStores : public ::testing::Test {
protected:
    // Opens both stores and fills them alike. A fatal failure in here, also one inside Save, keeps
    // the test body from running, so the tests can take for granted that both stores hold these
    // rows.
    void SetUp() override {
        std::string error;
        stores_[0] = lqserver::OpenStore(dir_ / "exam.db", &error);
        ASSERT_TRUE(stores_[0]) << error;
        // The same call opens either kind of store: a file path gives the SQLite one, the address
        // of a new database the PostgreSQL one.
        stores_[1] = lqserver::OpenStore(lqtest::PgCluster::Shared().NewDatabase(), &error);
        ASSERT_TRUE(stores_[1]) << error;
        // Accounts and rights come before the rows, since Save reads a table's shape and writes
        // records under a user's name, and a query from an unknown user is answered with 403.
        for (auto& s : stores_) {
            for (const auto& [user, digits] : {std::pair<std::string, std::string>{"teacher", "1111111111"},
                                               {"kaosheng", "0000011000"}}) {
                ASSERT_TRUE(s->CreateAccount(user, "secret", "名字", "10.0.0.1").ok());
                ASSERT_TRUE(s->Grant(user, digits, &error)) << error;
            }
        }
        // Chinese names sort by their bytes, as SQLite compares them; case and nulls differ by row.
        Save("spectree", {{"{S1}", "计算机", "jsj"}, {"{S2}", "会计", "kj"}, {"{S3}", "Zoology", "zoo"}, {"{S4}", "art", "ART"}});
        // Large enough to show that a big binary field passes through the record exchange and both
        // stores unchanged.
        const std::string pic = Picture(200 * 1024);
        // Values go in by position, so a row has to follow the column order of its table. An empty
        // string and std::nullopt are different data: {Q1} holds "" where {Q2} holds null, and the
        // replies must keep them apart.
        Save("questions", {{"{Q1}", "1", "jsj", "第一章", "单选题", "1+1=( ) A.1 B.2", "B", "", "10", "", pic},
                           {"{Q2}", "2", "jsj", "第二章", "多选题", "abc 选出", "AC", std::nullopt, "10", "5", std::nullopt},
                           {"{Q3}", "3", "jsj", "第一章", "判断题", "ABC 对吗", "对", std::nullopt, "5", std::nullopt, std::nullopt},
                           {"{Q4}", "10", "kj", "总论", "填空题", "借____贷", "方", std::nullopt, "20", "0", std::nullopt}});
        // Each piece carries the length reached so far, so the pieces differ and a lost or swapped
        // part of the long text would show.
        std::string article;
        while (article.size() < 100 * 1024) article += "学习资料第" + std::to_string(article.size()) + "段。";
        Save("books", {{"{B1}", "长文章", "2026-12-01", "图书馆", article}});
        Save("test", {{"{T1}", "卷一", "单选题", "题一", "A", std::nullopt, "50", std::nullopt, std::nullopt},
                      {"{T2}", "卷一", "判断题", "题二", "对", std::nullopt, "50", std::nullopt, std::nullopt}});
        Save("randomset", {{"{R1}", "jsj", "90", "1111", "单选题,10,2"}});
        Save("scores", {{"{C1}", "1.2.3.4", "teacher", "练习", "名字", "jsj", "2026-12-01", "08:00", "09:00", "80"}});
        // Written as kaosheng, so that there is one score for each user and a query cut to the
        // caller's own rows has something to leave out.
        Save("scores", {{"{C2}", "1.2.3.5", "kaosheng", "练习", "名字", "jsj", "2026-12-02", "08:00", "09:00", "60"}}, "kaosheng");
    }

    // Writes the rows to both stores through SaveRecord, the way a client's record arrives, and
    // not by SQL, so the stores' own conversion of values is part of what the tests compare.
    void Save(const std::string& table, const std::vector<std::vector<std::optional<std::string>>>& rows,
              const std::string& user = "teacher") {
        for (auto& s : stores_) {
            // No row has the key '-', so the reply holds the columns alone. It is asked of the
            // first store for both targets, which gives both the same field types to convert.
            const auto shape = stores_[0]->Query("teacher", "select * from " + table + " where primaryguid='-'");
            ASSERT_TRUE(shape.ok()) << shape.body;
            lq::Dataset ds;
            ASSERT_TRUE(lq::LoadSnapshotBytes(ds, shape.body));
            for (const auto& row : rows) {
                ds.append();
                // A nullopt is skipped, which leaves the field null instead of empty. A row
                // shorter than the table leaves its last columns null in the same way.
                for (size_t i = 0; i < row.size(); ++i)
                    if (row[i]) ds.setValue(int(i), lq::Value(*row[i]));
                ds.post();
                // One record is sent for each posted row. The dataset keeps the earlier rows, and
                // it is RowSnapshot that picks what goes out.
                const auto r = s->SaveRecord(user, table, lq::RowSnapshot(ds));
                ASSERT_TRUE(r.ok()) << table << ": " << r.body;
            }
        }
    }

    // Declared before the stores, so it is destroyed after them: the SQLite file is closed by the
    // time its directory goes.
    lqtest::TempDir dir_;
    // Index 0 is SQLite and index 1 PostgreSQL; the tests and their failure messages depend on
    // this order.
    std::unique_ptr<lqserver::DataStore> stores_[2];
};

// The rows of a reply, for a readable failure message.
std::string Rows(const std::string& snapshot) {
    lq::Dataset ds;
    // Bytes that don't load still give a printable text, so a failure message can be built from an
    // error body too.
    if (!lq::LoadSnapshotBytes(ds, snapshot)) return "(no snapshot)";
    std::string out;
    // Type and size are printed with the name, because two replies can show equal values and still
    // differ in how a column is declared.
    for (const auto& f : ds.fields()) out += f.name + ":" + std::to_string(int(f.type)) + "/" + std::to_string(f.size) + " ";
    out += "\n";
    for (int r = 0; r < ds.recordCount(); ++r) {
        for (int c = 0; c < ds.fieldCount(); ++c) {
            const lq::Value& v = ds.valueAt(r, c);
            // A null prints as <null>| and an empty string as a bare |. Values are cut to 20 bytes
            // to keep pictures and articles out of the log, so a difference further in fails the
            // comparison without being visible in this text.
            out += (v.isNull() ? "<null>" : v.asString().substr(0, 20)) + "|";
        }
        out += "\n";
    }
    return out;
}

// Compares the complete snapshot bytes, so column names, types, sizes, nulls and row order all
// have to agree, not merely the values. Queries that can return several rows mostly carry an order
// by, since without one PostgreSQL promises no order.
TEST_F(BothStores, TheProgramsQueriesGiveTheSameReplies) {
    const std::pair<const char*, const char*> queries[] = {
        {"teacher", "select * from questions where spec='jsj' order by primaryguid"},
        {"teacher", "select * from questions where primaryguid='{Q1}'"},
        {"teacher", "select distinct kemu from questions where spec='jsj' order by kemu"},
        {"teacher", "select primaryguid,kemu,kind from questions where Spec='jsj' and kemu='第一章' order by primaryguid desc"},
        {"teacher", "select * from spectree order by specname"},
        {"teacher", "select * from spectree order by speccode desc"},
        {"teacher", "select count(*), max(randid), sum(randid) from questions"},
        {"teacher", "select kind, count(*) n from questions group by kind order by kind"},
        {"teacher", "select primaryguid from questions where ti like '%abc%' order by primaryguid"},
        {"teacher", "select primaryguid, df from questions order by df, primaryguid"},
        {"teacher", "select primaryguid, df from questions order by df desc, primaryguid"},
        {"teacher", "select ifnull(df,'-') d, instr(ti,'B'), substr(ti,1,3), length(ti), upper(Spec) from questions order by primaryguid"},
        {"teacher", "select primaryguid from questions order by primaryguid limit 1, 2"},
        {"teacher", "select * from books where primaryguid='{B1}'"},
        {"teacher", "select primaryguid,Blib,Bdate,BTitle from books"},
        {"teacher", "select * from test where spec='卷一' order by primaryguid"},
        {"teacher", "select distinct spec from test"},
        {"teacher", "select testinfo, testtime, zhset from testset"},
        {"teacher", "select * from scores order by primaryguid"},
        {"teacher", "select * from randomset where Spec='jsj'"},
        // Digits 6 and 7 with a session: no answer keys, their own scores only.
        {"kaosheng", "select * from questions where spec='jsj' order by primaryguid"},
        {"kaosheng", "select * from test where spec='卷一' order by primaryguid"},
        {"kaosheng", "select * from scores order by primaryguid"},
        {"kaosheng", "select * from users where uname='kaosheng'"},
    };
    for (const auto& [user, sql] : queries) {
        auto a = stores_[0]->Query(user, sql), b = stores_[1]->Query(user, sql);
        // Accounts are keyed by a new key in each store.
        if (std::string_view(sql).find("from users") != std::string_view::npos)
            for (auto* r : {&a, &b}) r->body = lqserver::WithoutColumn(r->body, "primaryguid");
        // The first store is pinned to 200; without that, two equal error replies would pass as
        // agreement.
        ASSERT_EQ(a.status, 200) << sql << ": " << a.body;
        EXPECT_EQ(b.status, a.status) << sql << ": " << b.body;
        // Written as a plain comparison because EXPECT_EQ would print both binary bodies, one of
        // them with a 200 KB picture. Rows gives the readable form instead.
        EXPECT_TRUE(a.body == b.body) << user << ": " << sql << "\nSQLite:\n" << Rows(a.body) << "PostgreSQL:\n" << Rows(b.body);
    }
    // What the reading rules refuse, both refuse.
    for (const auto& [user, sql] : {std::pair<const char*, const char*>{"kaosheng", "select * from books"},
                                    {"teacher", "select * from users where uname='kaosheng'"},
                                    {"nobody", "select * from spectree"}}) {
        // Three different grounds end in the same status: a table outside the candidate's rights,
        // another user's account row, and a user who doesn't exist.
        EXPECT_EQ(stores_[0]->Query(user, sql).status, 403) << sql;
        EXPECT_EQ(stores_[1]->Query(user, sql).status, 403) << sql;
    }
}

TEST_F(BothStores, TheAdministratorsCommandsAgree) {
    std::string error;
    // Scores by date range and specialty (its code, whose names count too), in date and start-time order.
    const std::pair<lqserver::ScoresFilter, size_t> filters[] = {{{}, 2},
                                                                  {{20261202, 0, ""}, 1},
                                                                  {{0, 20261201, "jsj"}, 1},
                                                                  {{0, 0, "计算机"}, 0}};
    // A filter holds from, to and specialty, with 0 or "" leaving that side open. From 20261202
    // on, only {C2} is left; up to 20261201 with jsj, only {C1}. The expected count is checked as
    // well, so two empty tables can't pass as equal.
    for (const auto& [f, rows] : filters) {
        lqserver::ScoreTable a, b;
        ASSERT_TRUE(stores_[0]->Scores(f, a, &error)) << error;
        ASSERT_TRUE(stores_[1]->Scores(f, b, &error)) << error;
        EXPECT_EQ(a.columns, b.columns);
        EXPECT_EQ(a.rows, b.rows) << f.from << " " << f.spec;
        EXPECT_EQ(a.rows.size(), rows) << f.from << " " << f.spec;
    }
    std::vector<lqserver::UserInfo> ua, ub;
    ASSERT_TRUE(stores_[0]->ListUsers(ua, &error) && stores_[1]->ListUsers(ub, &error)) << error;
    ASSERT_EQ(ua.size(), ub.size());
    // Users are compared by index, so both stores must list them in the same order.
    for (size_t i = 0; i < ua.size(); ++i) {
        EXPECT_EQ(ua[i].name, ub[i].name);
        EXPECT_EQ(ua[i].digits, ub[i].digits);
        EXPECT_EQ(ua[i].noPassword, ub[i].noPassword);
    }
    for (auto& s : stores_) {
        EXPECT_FALSE(s->Grant("nobody", "1", &error));
        EXPECT_FALSE(s->Grant("teacher", "12", &error));
        ASSERT_TRUE(s->SetRules({45, "1010"}, &error)) << error;
        lqserver::ExamRules r;
        ASSERT_TRUE(s->Rules(r, &error)) << error;
        EXPECT_EQ(r.minutes, 45);
        EXPECT_EQ(r.digits, "1010");
        // The new password has to pass and the old one has to fail with the status for a wrong
        // password; together they show that it was replaced and not just added.
        ASSERT_TRUE(s->SetPassword("kaosheng", "新密码", &error)) << error;
        EXPECT_TRUE(s->CheckPassword("kaosheng", "新密码").ok());
        EXPECT_EQ(s->CheckPassword("kaosheng", "secret").status, lq::kStatusWrongPassword);
    }
}

TEST_F(BothStores, AStoreMovesBothWaysWithEveryRowAndRefusesAFullTarget) {
    // An exam graded on the server, so that its own tables hold rows as well.
    lqserver::AttemptRecord a;
    a.uname = "kaosheng";
    a.paper = "卷一";
    a.paperKey = "key1";
    a.started = 100;
    a.deadline = 200;
    std::string error;
    // CreateAttempt sets a.id. After the loop it holds the number given by the second store, yet
    // it is used below on copies of the first, so the test relies on both stores numbering their
    // first attempt alike.
    for (auto& s : stores_) {
        std::vector<lqserver::AttemptRecord> already;
        ASSERT_TRUE(s->CreateAttempt(a, Picture(50 * 1024), already, &error)) << error;
        bool open = false;
        // 0.1 + 0.2 is not exactly 0.3 as a double (it is 0.30000000000000004), so a grade that is
        // rounded on its way through a store or a copy will no longer compare equal.
        ASSERT_TRUE(s->SaveAnswers(a.id, {{"{T1}", "单选题", "50", "A", 0.1 + 0.2, 150}}, open, &error)) << error;
    }
    lqtest::TempDir back;
    // The kinds are the other way round than in stores_: fresh[0] is PostgreSQL and fresh[1] is
    // SQLite.
    std::unique_ptr<lqserver::DataStore> fresh[2];
    fresh[0] = lqserver::OpenStore(lqtest::PgCluster::Shared().NewDatabase(), &error);
    fresh[1] = lqserver::OpenStore(back / "back.db", &error);
    ASSERT_TRUE(fresh[0] && fresh[1]) << error;
    std::vector<std::string> lines;
    // SQLite to PostgreSQL, and that copy back into a new SQLite file.
    ASSERT_TRUE(lqserver::MigrateStore(*stores_[0], *fresh[0], [&](const std::string& l) { lines.push_back(l); }, &error)) << error;
    // Reads from the copy, not from the original, so a loss on either leg shows up in the last
    // file.
    ASSERT_TRUE(lqserver::MigrateStore(*fresh[0], *fresh[1], nullptr, &error)) << error;
    // The reporter is called once for each table, including those with few rows.
    EXPECT_EQ(lines.size(), lqserver::StoreTables().size());
    for (const auto& t : lqserver::StoreTables()) {
        lqserver::TableSum original, there, home;
        ASSERT_TRUE(lqserver::SumTable(*stores_[0], t, original, &error)) << error;
        ASSERT_TRUE(lqserver::SumTable(*fresh[0], t, there, &error)) << error;
        ASSERT_TRUE(lqserver::SumTable(*fresh[1], t, home, &error)) << error;
        // Sums of two empty tables would agree without proving anything, so each table must hold
        // rows. A table added to StoreTables therefore needs a row in SetUp or at the top of this
        // test.
        EXPECT_GT(original.rows, 0) << t.name;
        EXPECT_EQ(there.rows, original.rows) << t.name;
        EXPECT_EQ(there.sha256, original.sha256) << t.name;
        EXPECT_EQ(home.sha256, original.sha256) << t.name;
    }
    // The moved store serves the same replies and the same exam.
    for (const char* sql : {"select * from questions where spec='jsj' order by primaryguid", "select * from books"})
        EXPECT_TRUE(stores_[0]->Query("teacher", sql).body == fresh[0]->Query("teacher", sql).body) << sql;
    std::string paper;
    std::vector<lqserver::AnswerRecord> answers;
    bool found = false;
    ASSERT_TRUE(fresh[0]->AttemptPaper(a.id, paper, answers, found, &error)) << error;
    EXPECT_TRUE(found);
    EXPECT_EQ(paper, Picture(50 * 1024));
    ASSERT_EQ(answers.size(), 1u);
    // Exact equality is meant here: a copy must give back the same double, not a close one.
    EXPECT_EQ(answers[0].grade, 0.1 + 0.2);
    // A new attempt on the moved store gets a number of its own.
    lqserver::AttemptRecord next = a;
    // Another name is needed because kaosheng still has an open attempt, which would stop a new
    // one from being made.
    next.uname = "kaosheng2";
    std::vector<lqserver::AttemptRecord> open;
    ASSERT_TRUE(fresh[0]->CreateAttempt(next, "", open, &error)) << error;
    // The attempts were copied with their numbers, so the target's own numbering has to continue
    // after them. If it began again at the start, the new attempt would meet a number already in
    // use.
    EXPECT_GT(next.id, a.id);
    // The first candidate's attempt came along open: a second one is not made.
    lqserver::AttemptRecord again = a;
    // Cleared first, so that a 0 afterwards shows that no attempt was made; the attempt already
    // open comes back in the list instead.
    again.id = 0;
    ASSERT_TRUE(fresh[0]->CreateAttempt(again, "", open, &error)) << error;
    EXPECT_EQ(again.id, 0);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, a.id);
    // Into a store that holds rows: refused, nothing written.
    EXPECT_FALSE(lqserver::MigrateStore(*stores_[0], *stores_[1], nullptr, &error));
    // The reason is checked too, since a migration that failed for some other cause would also
    // return false.
    EXPECT_NE(error.find("not empty"), std::string::npos) << error;
}

TEST(PgMigrateCommand, CopiesAFileIntoADatabaseAndRefusesAFullOne) {
    lqtest::TempDir dir;
    const std::string db = dir / "exam.db";
    int code = -1;
    lqtest::RunCommand(std::string(EXAMSERVER_PATH) + " init --store " + lqtest::ShellQuote(db) + " 2>&1", &code);
    ASSERT_EQ(code, 0);
    // The row goes in through the sqlite3 shell, which must be installed where the tests run.
    // Inside the double quotes the shell leaves the single quotes and braces alone.
    lqtest::RunCommand("sqlite3 " + lqtest::ShellQuote(db) +
                           " \"insert into spectree(primaryguid,specname,speccode) values('{S1}','计算机','jsj')\"",
                       &code);
    ASSERT_EQ(code, 0);
    const std::string uri = lqtest::PgCluster::Shared().NewDatabase();
    const std::string out = lqtest::RunCommand(std::string(EXAMSERVER_PATH) + " migrate --from " + lqtest::ShellQuote(db) +
                                                   " --to " + lqtest::ShellQuote(uri) + " 2>&1",
                                               &code);
    EXPECT_EQ(code, 0) << out;
    // Nothing was inserted into testset by this test: its one row comes from init, and it has to
    // be copied like any other.
    EXPECT_NE(out.find("testset: 1 rows"), std::string::npos) << out;
    EXPECT_NE(out.find("spectree: 1 rows"), std::string::npos) << out;
    const std::string again = lqtest::RunCommand(std::string(EXAMSERVER_PATH) + " migrate --from " +
                                                     lqtest::ShellQuote(db) + " --to " + lqtest::ShellQuote(uri) + " 2>&1",
                                                 &code);
    // The same command as before; what differs is that the target now holds the rows of the first
    // run.
    EXPECT_NE(code, 0);
    EXPECT_NE(again.find("not empty"), std::string::npos) << again;
    // The administrator's commands work on the database.
    const std::string rules = lqtest::RunCommand(std::string(EXAMSERVER_PATH) + " rules show --store " + lqtest::ShellQuote(uri), &code);
    EXPECT_EQ(code, 0);
    // Compared whole, so this pins both the output format and the rules a new store starts with.
    EXPECT_EQ(rules, "time 60 minutes, switches 11111111\n");
}

class PgServer : public lqtest::ServerFixture {
protected:
    // Picks the store the fixture's server runs on; the rest of the fixture is used as it is.
    lqtest::StoreKind Kind() const override { return lqtest::StoreKind::Postgres; }
};

TEST_F(PgServer, AStoppedDatabaseFailsTheRequestsAndIsFoundAgainWhenBack) {
    Register("teacher", "1111111111");
    auto da = As("teacher");
    ASSERT_TRUE(da.ExecuteStatement("insert into spectree(primaryguid,specname,speccode) values('{S1}','计算机','jsj')"));
    lq::Dataset ds;
    ASSERT_TRUE(da.FetchDataset("select * from spectree", ds));
    auto& cluster = lqtest::PgCluster::Shared();
    // The cluster is shared with the other tests in this process. Up to Start below only EXPECT
    // checks are used: an ASSERT that failed in between would leave the test early and the
    // database down for the tests after it.
    cluster.Stop();
    // Every exchange fails with the server's failure reply; the server stays up.
    EXPECT_FALSE(da.FetchDataset("select * from spectree", ds));
    EXPECT_FALSE(da.ExecuteStatement("insert into spectree(primaryguid,specname,speccode) values('{S2}','会计','kj')"));
    // Sent raw because the client calls above report just success or failure, while this shows the
    // status itself.
    EXPECT_EQ(Status(Raw(Request("GetData", "teacher", "Getdata", "select * from spectree\r\n",
                                 Client("teacher").sessionToken("127.0.0.1")))),
              500);
    // A login can neither ask nor count the wrong passwords: refused, never let through unbraked.
    for (const char* password : {"secret", "guess"})
        EXPECT_EQ(Status(Raw(Request("Login", "teacher", "Session", std::string("password=") + password))), 500);
    cluster.Start();
    // Back: reads and writes go on without a restart of the server; nothing acknowledged was lost.
    ASSERT_TRUE(da.FetchDataset("select * from spectree", ds)) << da.lastError;
    // The insert of {S2} that failed during the stop must not have left a row behind.
    EXPECT_EQ(ds.recordCount(), 1);
    EXPECT_TRUE(da.ExecuteStatement("insert into spectree(primaryguid,specname,speccode) values('{S2}','会计','kj')"))
        << da.lastError;
    EXPECT_EQ(Count("select count(*) from spectree"), 2);
}

// Wrong passwords spread over two servers on one database are braked as on one server: the try
// after the sixth is held back on both with the single server's answer, and the right password,
// once the wait is over, clears the name on both.
TEST_F(PgServer, GuessesSpreadOverTwoServersAreBrakedAsOnOne) {
    Register("alice", "1111111111", "right");
    auto other = StartOther();
    ASSERT_TRUE(other);
    // Both servers read this one time, so the test can pass a wait without sleeping. The lambdas
    // hold the shared pointer by value, which keeps the time alive for the brakes after the test
    // body has ended.
    auto clock = std::make_shared<lqserver::Clock::time_point>(lqserver::Clock::now());
    for (auto* s : {server_.get(), other->server.get()}) s->brakes().now = [clock] { return *clock; };
    const uint16_t ports[] = {server_->port(), other->server->port()};
    auto login = [&](int server, const std::string& password) {
        const auto reply = Raw(Request("Login", "alice", "Session", "password=" + password), ports[server]);
        return std::make_pair(Status(reply), reply.substr(reply.find("\r\n\r\n") + 4));
    };
    // Three wrong passwords on each: neither server has seen more than the free five.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(login(i % 2, "guess" + std::to_string(i)).first, 403) << i;
    // The clock stands still, so four tries in a row must all name the same 6 s. It also shows
    // that a try made while held isn't counted: a seventh failure would raise the wait to 12 s.
    const std::pair<int, std::string> held{429, "too many wrong passwords: try again in 6 s"};
    for (int server : {0, 1}) {
        EXPECT_EQ(login(server, "right"), held) << server;
        EXPECT_EQ(login(server, "guess"), held) << server;
    }
    lq::HttpRemoteService c(other->server->port());
    EXPECT_EQ(c.Login("127.0.0.1", "alice", "right"), lq::SessionOutcome::TooManyTries);
    // The client gives the seconds to wait as bare text, for its caller to put into a message.
    EXPECT_EQ(c.LastError(), "6");
    *clock += std::chrono::seconds(7);
    EXPECT_EQ(login(1, "right").first, 200);
    // Cleared on the first server too: a wrong password there starts again from none (counted on
    // top of six it would hold the next try for 12 s).
    EXPECT_EQ(login(0, "guess").first, 403);
    // One wrong password lies within the free tries, so the right one passes at once, with the
    // clock not moved.
    EXPECT_EQ(login(1, "right").first, 200);
    EXPECT_EQ(login(0, "right").first, 200);
}

// The brake kept in the store follows the rule of the brake in memory step by step (free tries,
// the first wait, doubling up to the longest, a quiet key forgotten, a success clearing it) with
// its failures made on two stores by turns; failures of both at once are all counted; a store that
// cannot be asked fails every step.
TEST(PgBrake, TheSharedBrakeKeepsTheRuleAndCountsEveryFailureOfTwoServers) {
    using namespace std::chrono;
    const std::string uri = lqtest::PgCluster::Shared().NewDatabase();
    std::string error;
    // Two store objects on one database stand for two servers: they have no memory in common, so
    // whatever they agree on has come through the database.
    auto one = lqserver::OpenStore(uri, &error);
    ASSERT_TRUE(one) << error;
    auto two = lqserver::OpenStore(uri, &error);
    ASSERT_TRUE(two) << error;
    // Three free tries, a first wait of 2 s, at most 10 s, and forgotten after a quiet minute.
    const lqserver::FailureBrake::Rule rule{3, seconds(2), seconds(10), minutes(1)};
    lqserver::FailureBrake memory(rule), first(rule), second(rule);
    // The prefix becomes part of the stored key. Both brakes need the same one to meet in one row,
    // while brakes with another prefix stay apart. The brake named memory isn't shared and serves
    // as the reference.
    first.Share(one->StoredFailures(), "name:");
    second.Share(two->StoredFailures(), "name:");
    auto t = lqserver::Clock::now();
    std::vector<milliseconds> waits;
    auto compare = [&](const std::string& when) {
        const auto expected = memory.Wait("x", t);
        EXPECT_EQ(first.Wait("x", t), expected) << when;
        EXPECT_EQ(second.Wait("x", t), expected) << when;
        waits.push_back(expected);
    };
    // Odd turns fail on the first brake and even ones on the second, while the reference gets them
    // all. A store that counted per server would fall behind it.
    auto fail = [&](int i) {
        (i % 2 ? first : second).Failed("x", t);
        memory.Failed("x", t);
    };
    // Each turn adds two waits, one right after the failure and one a second later, so failure n
    // stands at index 2(n - 1). The fourth failure, the first beyond the free three, gives the
    // 2000 ms at index 6.
    for (int i = 0; i < 8; ++i) {
        fail(i);
        compare("after failure " + std::to_string(i + 1));
        t += seconds(1);
        compare("a second later");
    }
    // The rule itself, so that the comparison cannot pass on two brakes that never wait.
    EXPECT_EQ(std::vector<milliseconds>(waits.begin(), waits.begin() + 10),
              (std::vector<milliseconds>{0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 2000ms, 1000ms, 4000ms, 3000ms}));
    // The eighth failure: the waits run 2, 4, 8 and then 16 and 32 s, the last two held down to 10
    // s.
    EXPECT_EQ(waits[14], milliseconds(10000));   // the longest
    t += minutes(2);
    compare("quiet for longer than the rule forgets");
    for (int i = 0; i < 4; ++i) fail(i);
    compare("four failures after being forgotten");
    // Three free tries and one more give the first wait again. Had the earlier eight still
    // counted, it would be 10 s.
    EXPECT_EQ(waits.back(), milliseconds(2000));
    // The success is reported to one of the shared brakes only; compare then asks the other as
    // well, which must see it through the store.
    first.Succeeded("x");
    memory.Succeeded("x");
    compare("cleared by a success");
    EXPECT_EQ(waits.back(), milliseconds(0));

    // Two servers failing the same key at once lose no failure.
    const lqserver::FailureBrake::Rule roomy{1000, seconds(1), seconds(1), minutes(15)};
    lqserver::FailureBrake roomyFirst(roomy), roomySecond(roomy);
    roomyFirst.Share(one->StoredFailures(), "address:");
    roomySecond.Share(two->StoredFailures(), "address:");
    std::vector<std::thread> threads;
    // Eight threads with 25 failures each make 200, four threads on each brake. An update that
    // read the count and wrote it back in separate steps could lose some of them.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 25; ++k) (i % 2 ? roomyFirst : roomySecond).Failed("10.0.0.1", lqserver::Clock::now());
        });
    for (auto& th : threads) th.join();
    // The count is read from the table itself, because with 1000 free tries Wait would give 0
    // whether or not failures were lost.
    PGconn* c = PQconnectdb(uri.c_str());
    PGresult* r = PQexec(c, "select failures from loginfailures where key='address:10.0.0.1'");
    // A missing row or a failed query counts as -1, so it fails the check instead of reading a
    // value that isn't there. EXPECT lets the result and the connection be released afterwards.
    EXPECT_EQ(PQntuples(r) == 1 ? std::atoi(PQgetvalue(r, 0, 0)) : -1, 200);
    PQclear(r);
    PQfinish(c);

    auto& cluster = lqtest::PgCluster::Shared();
    cluster.Stop();
    // An exception keeps a store that can't be asked apart from a key without failures: a wait of
    // 0 here would let the try through. As above, only EXPECT checks stand before Start.
    EXPECT_THROW(first.Wait("x", t), std::runtime_error);
    EXPECT_THROW(first.Failed("x", t), std::runtime_error);
    EXPECT_THROW(first.Succeeded("x"), std::runtime_error);
    cluster.Start();
}

// Two examserver processes on one database, as behind a load balancer: the candidate starts an
// exam on one; that one is killed; the candidate logs in on the other and resumes the attempt.
TEST(PgTwoProcesses, AnExamStartedOnOneServerIsResumedOnTheOther) {
    lqtest::TempDir dir;
    const std::string uri = lqtest::PgCluster::Shared().NewDatabase();
    // The files (certificate, notices) are named after --db; the store is the database.
    lqtest::ServerProcess first(EXAMSERVER_PATH, dir / "exam.db", {"--store", uri});
    ASSERT_TRUE(first.running());
    lqtest::ServerProcess second(EXAMSERVER_PATH, dir / "exam.db", {"--store", uri});
    ASSERT_TRUE(second.running());
    std::string error;
    // A third handle on the same database, held by the test itself. It grants the rights, which a
    // registration alone doesn't bring, and later saves an answer without going through either
    // server.
    auto admin = lqserver::OpenStore(uri, &error);
    ASSERT_TRUE(admin) << error;

    lq::HttpRemoteService teacherLink(first.port()), firstLink(first.port()), secondLink(second.port());
    auto teacher = lq::NetworkAccess(teacherLink, "127.0.0.1", "teacher");
    ASSERT_EQ(teacher.Register("secret", "老师", "10.0.0.1"), lq::SessionOutcome::Ok) << teacher.lastError;
    ASSERT_TRUE(admin->Grant("teacher", "1111111111", &error)) << error;
    lq::Dataset ds;
    // Brings the columns of test without rows, to be filled below and sent row by row.
    ASSERT_TRUE(teacher.FetchEmpty("test", ds)) << teacher.lastError;
    const std::pair<const char*, const char*> questions[] = {{"{Q1}", "B"}, {"{Q2}", "对"}};
    for (const auto& [key, daan] : questions) {
        ds.append();
        ds.setValue("primaryguid", key);
        ds.setValue("spec", "期末A");
        ds.setValue("kind", std::string(key) == "{Q1}" ? "单选题" : "判断题");
        ds.setValue("ti", "题目");
        ds.setValue("daan", daan);
        ds.setValue("fz", "50");
        ds.setValue("df", "0");
        ds.post();
        ASSERT_TRUE(teacher.SaveDatasetRow("test", ds)) << teacher.lastError;
    }
    auto candidate = lq::NetworkAccess(firstLink, "127.0.0.1", "kaosheng");
    ASSERT_EQ(candidate.Register("secret", "考生甲", "10.0.0.2"), lq::SessionOutcome::Ok) << candidate.lastError;
    ASSERT_TRUE(admin->Grant("kaosheng", "0000010000", &error)) << error;
    lq::ExamStart start;
    start.paper = "期末A";
    start.minutes = "30";
    start.name = "考生甲";
    lq::Dataset paper;
    lq::AttemptInfo attempt;
    std::string message;
    ASSERT_EQ(lq::StartServerExam(candidate, start, paper, attempt, message), lq::ExamCall::Ok) << message;
    bool open = false;
    // Stores an answer for {Q1} alone. open comes back true while the attempt still accepts
    // answers, which the resume below depends on.
    ASSERT_TRUE(admin->SaveAnswers(attempt.id, {{"{Q1}", "单选题", "50", "B", 0, 1}}, open, &error)) << error;
    ASSERT_TRUE(open);

    // SIGKILL can't be caught, so the first server has no chance to write anything on its way out.
    // What the second one finds must already have been in the database.
    first.Stop(SIGKILL);
    auto again = lq::NetworkAccess(secondLink, "127.0.0.1", "kaosheng");
    // A new login, because the candidate goes on with a fresh client on the second server and
    // carries nothing over from the first.
    ASSERT_EQ(again.Login("secret"), lq::SessionOutcome::Ok) << again.lastError;
    lq::AttemptInfo found;
    ASSERT_EQ(lq::FindOpenExam(again, found), lq::ExamCall::Ok);
    EXPECT_EQ(found.id, attempt.id);
    lq::Dataset resumed;
    ASSERT_EQ(lq::ResumeServerExam(again, found.id, resumed, found, message, dir / "pending"), lq::ExamCall::Ok)
        << message;
    ASSERT_EQ(resumed.recordCount(), 2);
    // The row is looked up by its key, so the test doesn't depend on the order in which the
    // paper's questions arrive.
    resumed.setRecNo(lq::RecordOf(resumed, "{Q1}"));
    EXPECT_EQ(resumed.asString("dati"), "B");
    // The teacher saved "B" as the key of this question, so a null here shows that the resumed
    // paper reaches the candidate without its answer key.
    EXPECT_TRUE(resumed.isNull("daan"));
}

}  // namespace
