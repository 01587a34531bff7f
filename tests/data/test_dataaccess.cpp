// Data access: both editions behind the four operations and the two idioms.
#include "data/dataaccess.h"
#include "data/localstore.h"
#include "data/protocol.h"
#include "data/snapshot.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

using lqtest::Col;

// A scripted transport: records every call, answers as told.
struct FakeRemote : lq::RemoteService {
    // What a and b hold depends on op: for RequestData a is the SQL and b stays empty, for
    // PostCommand they are the operation and its text, and for PostRecord and PostRecords the
    // table and the snapshot bytes.
    struct Call { std::string op, host, user, a, b; };
    std::vector<Call> calls;
    bool answer = true;
    std::string reply;
    // Looked at only after the call is recorded, so a call that throws still shows up in calls.
    // PostRecords does not look at it.
    bool throws = false;

    // The reply is copied out even when answer is false, so a caller has to go by the returned
    // bool and not by whether out was filled.
    bool RequestData(const std::string& host, const std::string& user, std::string_view sql,
                     std::string& out) override {
        calls.push_back({"RequestData", host, user, std::string(sql), ""});
        if (throws) throw std::runtime_error("transport");
        out = reply;
        return answer;
    }
    bool PostCommand(const std::string& host, const std::string& user, std::string_view op,
                     std::string_view text) override {
        calls.push_back({"PostCommand", host, user, std::string(op), std::string(text)});
        if (throws) throw std::runtime_error("transport");
        return answer;
    }
    bool PostRecord(const std::string& host, const std::string& user, std::string_view table,
                    std::string_view snapshot) override {
        calls.push_back({"PostRecord", host, user, std::string(table), std::string(snapshot)});
        if (throws) throw std::runtime_error("transport");
        return answer;
    }
    // 0 stands for a server without the multi-row save: the rows then arrive through PostRecord,
    // one per call.
    int rowsPerExchange = 0;
    int failAtCall = 0;   // 1-based number of the row-saving call that fails (0: none)
    bool oldServer = false;   // answers the multi-row save as a server without it: refused, no limit named
    int RowsPerExchange(const std::string&) override { return rowsPerExchange; }
    // The new call is pushed before calls.size() is compared, which makes failAtCall 1-based.
    // PostRecord calls count towards that number too, though only this method can fail by it. With
    // oldServer set, the limit drops to 0 during the refused call, so a later RowsPerExchange
    // already gives the new answer.
    bool PostRecords(const std::string& host, const std::string& user, std::string_view table,
                     std::string_view snapshot) override {
        calls.push_back({"PostRecords", host, user, std::string(table), std::string(snapshot)});
        if (oldServer) rowsPerExchange = 0;
        return answer && !oldServer && int(calls.size()) != failAtCall;
    }
    // Follows answer alone. After a refusal through failAtCall or oldServer it is still empty, so
    // a reason found in da.lastError then does not come from here.
    std::string LastError() const override { return answer ? "" : "server answered with status 403: refused"; }
};

// The DataAccess holds plain pointers to store and remote, which the fixture owns. Members are
// destroyed in reverse order, so da goes first and the store is closed while dir still exists.
struct Access : ::testing::Test {
    lqtest::TempDir dir;
    std::unique_ptr<lq::TDM> store;
    FakeRemote remote;
    lq::DataAccess da;
    // The data directory has to exist before the TDM is built, because the store does not connect
    // without it. networkEdition is left at its default, the local edition, so a test must switch
    // it on itself.
    void SetUp() override {
        fs::create_directory(dir / "data");
        store = std::make_unique<lq::TDM>(dir.path());
        da.local = store.get();
        da.remote = &remote;
        da.serverHost = "10.1.1.1";
        da.userName = "alice";
    }
    // Inserts n scores rows through the insert idiom.
    void InsertScores(int n) {
        // All n rows pile up in one dataset, and each save sends just the row posted last. Row i
        // gets the key "{S<i>}" and the scj text "9<i>", so row 10 has "{S10}" and "910".
        lq::Dataset ds;
        ASSERT_TRUE(da.FetchEmpty("scores", ds));
        for (int i = 1; i <= n; ++i) {
            ds.append();
            ds.setValue("primaryguid", "{S" + std::to_string(i) + "}");
            ds.setValue("sxm", "name" + std::to_string(i));
            ds.setValue("scj", "9" + std::to_string(i));
            ds.post();
            ASSERT_TRUE(da.SaveDatasetRow("scores", ds));
        }
    }
    // Goes through da, so it counts in whichever edition is switched on; callers need the local
    // one to see the store. EXPECT is used because ASSERT cannot return from a function with a
    // result.
    int64_t Count(const std::string& table) {
        lq::Dataset ds;
        EXPECT_TRUE(da.FetchDataset("select count(*) from " + table, ds));
        return ds.value(0).asInt();
    }
};

TEST_F(Access, FetchReplacesColumnsAndFailureLeavesTheDatasetClosed) {
    lq::Dataset ds;
    ASSERT_TRUE(da.FetchDataset("select * from testset", ds));
    EXPECT_EQ(ds.fieldCount(), 4);
    // The one row is the seed that a newly created testset receives.
    EXPECT_EQ(ds.recNo(), 1);
    // The same dataset is used again: its four columns give way to two. spectree has no rows,
    // which shows that an open dataset may be empty and that active() does not depend on rows.
    ASSERT_TRUE(da.FetchDataset("select speccode, specname from spectree", ds));
    ASSERT_EQ(ds.fieldCount(), 2);
    EXPECT_EQ(ds.fields()[0].name, "speccode");
    EXPECT_TRUE(ds.active());
    EXPECT_TRUE(ds.isEmpty());

    ASSERT_TRUE(da.FetchDataset("select * from testset", ds));
    // The dataset still holds a row from the fetch before, so this shows that a failed query drops
    // old data instead of leaving it to be taken for the new result.
    EXPECT_FALSE(da.FetchDataset("select * from nosuch", ds));
    EXPECT_FALSE(ds.active());
    EXPECT_EQ(ds.recordCount(), 0);

    da.local = nullptr;
    EXPECT_FALSE(da.FetchDataset("select * from testset", ds));
    EXPECT_FALSE(ds.active());
}

TEST_F(Access, InsertUpdateAndDeleteIdioms) {
    InsertScores(1);
    lq::Dataset ds;
    ASSERT_TRUE(da.FetchDataset("select * from scores where primaryguid='{S1}'", ds));
    ASSERT_EQ(ds.recordCount(), 1);
    ds.edit();
    ds.setValue("scj", "88.50");
    ds.setValue("sxm", lq::Value());   // a null cannot clear the stored value
    ds.post();
    ASSERT_TRUE(da.SaveDatasetRow("scores", ds));
    ASSERT_TRUE(da.FetchDataset("select * from scores", ds));
    // Still one row: the save found the key {S1} in the table and updated that row instead of
    // adding another.
    ASSERT_EQ(ds.recordCount(), 1);
    EXPECT_EQ(ds.asString("scj"), "88.50");
    EXPECT_EQ(ds.asString("sxm"), "name1");

    EXPECT_TRUE(da.DeleteRow("scores", "{S1}"));
    EXPECT_EQ(Count("scores"), 0);
    EXPECT_TRUE(da.ExecuteStatement("update testset set testtime=45"));
    EXPECT_FALSE(da.ExecuteStatement("update nosuch set x=1"));
}

TEST_F(Access, SaveWritesOnlyTheCurrentRowAndLeavesTheDatasetAlone) {
    InsertScores(10);
    lq::Dataset ds;
    ASSERT_TRUE(da.FetchDataset("select * from scores order by primaryguid", ds));
    ASSERT_EQ(ds.recordCount(), 10);
    for (int r = 1; r <= 10; ++r) {   // change every row in memory, save only the fourth
        ds.setRecNo(r);
        ds.edit();
        ds.setValue("scj", "changed" + std::to_string(r));
        ds.setValue("sxm", lq::Value());
        ds.post();
    }
    // The keys sort as text and '0' comes before '}', so the order is {S10}, {S1}, {S2}, {S3} and
    // the fourth row is {S3}, not {S4}.
    ds.setRecNo(4);
    const std::string key = ds.asString("primaryguid");
    // Bytes, position and change count are taken before the save, because saving must not post,
    // merge or move anything in the caller's dataset. The other nine edits stay pending in memory.
    const std::string before = lq::SnapshotBytes(ds);
    const int changes = ds.changeCount();
    ASSERT_TRUE(da.SaveDatasetRow("scores", ds));
    EXPECT_EQ(lq::SnapshotBytes(ds), before);
    EXPECT_EQ(ds.recNo(), 4);
    EXPECT_EQ(ds.changeCount(), changes);

    lq::Dataset stored;
    // Every row was changed in memory to a text starting with "changed", so any row written by
    // mistake would turn up here next to the fourth.
    ASSERT_TRUE(da.FetchDataset("select primaryguid, scj, sxm from scores where scj like 'changed%'", stored));
    ASSERT_EQ(stored.recordCount(), 1);
    EXPECT_EQ(stored.asString(0), key);
    EXPECT_EQ(stored.asString(1), "changed4");
    EXPECT_FALSE(stored.isNull("sxm"));   // the null was skipped
    EXPECT_EQ(Count("scores"), 10);
}

TEST_F(Access, SaveRefusesClosedOrEmptyDatasetsAndSendsNothing) {
    for (bool network : {false, true}) {
        da.networkEdition = network;
        lq::Dataset closed;
        EXPECT_FALSE(da.SaveDatasetRow("scores", closed));
        lq::Dataset empty;
        // In the network pass the || stops before FetchEmpty, since that call would be recorded
        // and break the check below that nothing was sent. The columns are set by hand instead.
        ASSERT_TRUE(network || da.FetchEmpty("scores", empty));
        if (network) {
            empty.setFields({Col("primaryguid", lq::FieldType::String, 50)});
            empty.open();
        }
        EXPECT_FALSE(da.SaveDatasetRow("scores", empty));
    }
    EXPECT_TRUE(remote.calls.empty());
    // The loop ends in the network edition, and Count has to ask the local store.
    da.networkEdition = false;
    EXPECT_EQ(Count("scores"), 0);
}

TEST_F(Access, SendNoticeIsNetworkOnly) {
    EXPECT_FALSE(da.SendNotice("hello"));
    EXPECT_TRUE(remote.calls.empty());
    da.networkEdition = true;
    EXPECT_TRUE(da.SendNotice("你好"));
    ASSERT_EQ(remote.calls.size(), 1u);
    EXPECT_EQ(remote.calls[0].a, lq::kOpNotice);
    EXPECT_EQ(remote.calls[0].b, "你好");
}

TEST_F(Access, NetworkEditionGoesThroughTheRemoteServiceAtEachCall) {
    // Build the server's reply from the local store.
    lq::Dataset local;
    ASSERT_TRUE(da.FetchDataset("select * from testset", local));
    // Taken while still in the local edition, so the scripted reply is a real snapshot with the
    // seed row and its testtime of 60.
    remote.reply = lq::SnapshotBytes(local);

    da.networkEdition = true;
    lq::Dataset ds;
    ASSERT_TRUE(da.FetchDataset("select * from testset", ds));
    EXPECT_EQ(ds.recordCount(), 1);
    EXPECT_EQ(ds.asString("zhset"), "11111111");
    ASSERT_TRUE(da.ExecuteStatement("delete from test"));
    // The edited testtime of 30 goes to the fake only. The local store keeps 60, and the last
    // fetch of this test relies on that.
    ds.edit();
    ds.setValue("testtime", 30);
    ds.post();
    ASSERT_TRUE(da.SaveDatasetRow("testset", ds));

    ASSERT_EQ(remote.calls.size(), 3u);
    EXPECT_EQ(remote.calls[0].op, "RequestData");
    EXPECT_EQ(remote.calls[0].host, "10.1.1.1");
    EXPECT_EQ(remote.calls[0].user, "alice");
    EXPECT_EQ(remote.calls[0].a, "select * from testset");
    EXPECT_EQ(remote.calls[1].op, "PostCommand");
    EXPECT_EQ(remote.calls[1].a, lq::kOpExecute);
    EXPECT_EQ(remote.calls[1].b, "delete from test");
    EXPECT_EQ(remote.calls[2].op, "PostRecord");
    EXPECT_EQ(remote.calls[2].a, "testset");
    EXPECT_EQ(remote.calls[2].b, lq::SnapshotBytes(ds));   // one row: the dataset with its change log

    // The edition is read at every call: back to the local store.
    da.networkEdition = false;
    ASSERT_TRUE(da.FetchDataset("select testtime from testset", ds));
    EXPECT_EQ(ds.value(0), lq::Value(60));
    EXPECT_EQ(remote.calls.size(), 3u);
}

TEST_F(Access, NetworkFailuresAnswerFalse) {
    da.networkEdition = true;
    lq::Dataset ds;
    // The scripted reply is still the empty string. The transport reports success, so the failure
    // comes from decoding the reply, and the request is recorded all the same.
    ASSERT_TRUE(da.FetchEmpty("scores", ds) == false);   // the reply is not a snapshot
    EXPECT_FALSE(ds.active());
    EXPECT_EQ(remote.calls.back().a, "select * from scores where primaryguid='adfasdfasdfsadfsda'");

    // rfind with position 0 can match only at the very start, so this is a prefix test; the rest
    // of the message is left open.
    EXPECT_EQ(da.lastError.rfind("reply: ", 0), 0u) << da.lastError;

    // The reason of each failure is kept: the transport's, or the exception's.
    remote.answer = false;
    EXPECT_FALSE(da.ExecuteStatement("delete from test"));
    EXPECT_EQ(da.lastError, "server answered with status 403: refused");
    EXPECT_FALSE(da.SendNotice("x"));
    EXPECT_EQ(da.lastError, "server answered with status 403: refused");

    // With answer true again LastError() is empty, so the text "transport" below can only have
    // come from the caught exception.
    remote.answer = true;
    remote.throws = true;
    EXPECT_FALSE(da.FetchDataset("select 1", ds));
    EXPECT_EQ(da.lastError, "transport");
    EXPECT_FALSE(da.ExecuteStatement("delete from test"));
    EXPECT_EQ(da.lastError, "transport");
    // The failed fetch left ds closed. A posted row is built by hand so that the save gets past
    // the refusal of closed and empty datasets and reaches the throwing transport.
    ds.setFields({Col("primaryguid", lq::FieldType::String, 50)});
    ds.open();
    ds.append();
    ds.setValue(0, "{K}");
    ds.post();
    EXPECT_FALSE(da.SaveDatasetRow("test", ds));

    // A rogue reply: thousands of columns of null rows, a few bits each on the wire.
    remote.throws = false;
    {
        lq::SnapshotHeader h;
        // 1000 columns by 20000 rows make 20 million cells from a small reply. The size of the
        // reply gives no hint of the memory it would need, so the limit has to count cells.
        for (int i = 0; i < 1000; ++i) h.fields.push_back({"c" + std::to_string(i), lq::FieldType::String, 10});
        std::string bytes;
        lq::StringSink sink(bytes);
        lq::SnapshotWriter w(sink);
        w.header(h);
        const std::vector<lq::Value> nulls(h.fields.size());
        for (int i = 0; i < 20000; ++i) w.record(0, 0, nulls);
        remote.reply = bytes;
        EXPECT_FALSE(da.FetchDataset("select 1", ds));
        EXPECT_NE(da.lastError.find("too many cells"), std::string::npos) << da.lastError;
    }

    // A network edition without a remote service fails like any other call: false and a reason, no
    // crash.
    da.remote = nullptr;
    EXPECT_FALSE(da.SendNotice("x"));
    EXPECT_FALSE(da.lastError.empty());

    // The local store's reason; a success clears the last one.
    da.networkEdition = false;
    EXPECT_FALSE(da.ExecuteStatement("delete from nosuchtable"));
    EXPECT_NE(da.lastError.find("no such table"), std::string::npos) << da.lastError;
    EXPECT_FALSE(da.FetchDataset("select * from nosuchtable", ds));
    EXPECT_NE(da.lastError.find("no such table"), std::string::npos) << da.lastError;
    EXPECT_TRUE(da.ExecuteStatement("delete from test"));
    EXPECT_EQ(da.lastError, "");
}

// Many rows go in exchanges limited by rows and by bytes (a 1 MB picture each: three a time,
// a single larger row alone), one row at a time to a server without the multi-row save; the count
// answered is of the rows before the first failed exchange.
TEST_F(Access, ManyRowsAreSplitIntoExchangesByRowsAndBytes) {
    lq::Dataset ds;
    // Must run before the switch to the network edition, as it takes the column list from the
    // local store.
    ASSERT_TRUE(da.FetchEmpty("questions", ds));
    const std::string picture(1 << 20, 'p');
    for (int i = 0; i < 12; ++i) {
        ds.append();
        ds.setValue("primaryguid", "{Q" + std::to_string(i) + "}");
        ds.setValue("ti", "question " + std::to_string(i));
        // Rows 0 to 9 carry 1 MB each, except row 5 with 5 MB; rows 10 and 11 have no picture and
        // add next to nothing to an exchange.
        if (i < 10) ds.setValue("picture", lq::Value(i == 5 ? std::string(5 << 20, 'q') : picture));
        ds.post();
    }
    da.networkEdition = true;
    // Far above the 12 rows, so only the byte limit splits them here.
    remote.rowsPerExchange = 1000;
    EXPECT_EQ(da.SaveDatasetRows("questions", ds), 12);
    std::vector<int> rows;
    for (const auto& c : remote.calls) {
        lq::Dataset got;
        ASSERT_TRUE(lq::LoadSnapshotBytes(got, c.b));
        // The parentheses close before the shift, so the bound is 6 MB for a row sent alone and 4
        // MB for a shared exchange. Four 1 MB pictures plus the other columns would pass 4 MB,
        // hence three a time.
        EXPECT_LE(c.b.size(), (c.op == "PostRecord" ? 6u : 4u) << 20) << c.op;
        rows.push_back(got.recordCount());
    }
    // 0-2, 3-4 (row 5 would pass 4 MB), 5 alone (5 MB), then 6-8 and 9-11
    EXPECT_EQ(rows, (std::vector<int>{3, 2, 1, 3, 3}));
    EXPECT_EQ(remote.calls[2].op, "PostRecord");

    // failAtCall is compared with the size of calls, so the list must be emptied first or the
    // count would start at 5.
    remote.calls.clear();
    remote.failAtCall = 3;
    EXPECT_EQ(da.SaveDatasetRows("questions", ds, 2), 4);   // rows 2-4 and 5 stored, 6-8 not
    EXPECT_FALSE(da.lastError.empty());

    remote.calls.clear();
    remote.rowsPerExchange = 0;
    // Starts at row 9, counted from 0, so rows 9, 10 and 11 are left. failAtCall is still 3, but
    // PostRecord never reads it and the third call succeeds.
    EXPECT_EQ(da.SaveDatasetRows("questions", ds, 9), 3);
    ASSERT_EQ(remote.calls.size(), 3u);
    for (const auto& c : remote.calls) EXPECT_EQ(c.op, "PostRecord");

    // A server started again without the multi-row save: the refused exchange's rows go one by one.
    remote.calls.clear();
    remote.rowsPerExchange = 1000;
    remote.oldServer = true;
    // One refused PostRecords with three rows, then the same three through PostRecord: four calls
    // and three rows stored. The refusal itself does not end the save, because the limit has
    // fallen to 0 by then.
    EXPECT_EQ(da.SaveDatasetRows("questions", ds, 9), 3);
    ASSERT_EQ(remote.calls.size(), 4u);
    EXPECT_EQ(remote.calls[0].op, "PostRecords");
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(remote.calls[i].op, "PostRecord");
}

TEST(RowSnapshot, ManyRowsGiveOneInsertedRowWithoutNulls) {
    lq::Dataset ds;
    ds.setFields({Col("primaryguid", lq::FieldType::String, 50), Col("n", lq::FieldType::Integer, 0),
                  Col("b", lq::FieldType::Blob, 0)});
    ds.open();
    for (int i = 0; i < 3; ++i) {
        ds.append();
        ds.setValue(0, "{" + std::to_string(i) + "}");
        if (i == 1) ds.setValue(1, 7);
        ds.setValue(2, std::string("\0b", 2));
        ds.post();
    }
    // Record numbers start at 1 and the keys at 0, so record 2 is the row "{1}", the only one with
    // a value in n.
    ds.setRecNo(2);
    lq::Dataset one;
    ASSERT_TRUE(lq::LoadSnapshotBytes(one, lq::RowSnapshot(ds)));
    ASSERT_EQ(one.recordCount(), 1);
    EXPECT_EQ(one.asString(0), "{1}");
    EXPECT_EQ(one.value(1), lq::Value(7));
    // The explicit length keeps the leading zero byte; built from a plain C string the value would
    // be empty and the comparison would prove nothing.
    EXPECT_EQ(one.asString(2), std::string("\0b", 2));
    EXPECT_EQ(one.fields()[1].type, lq::FieldType::Integer);
}

}  // namespace
