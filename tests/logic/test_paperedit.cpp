// The paper-editing commands against a real local store and paper files: opening, deleting,
// importing and renaming, each written where the paper lives before it is shown, and taken back
// whole when the store or the file refuses part of it.
#include "data/localstore.h"
#include "data/snapshot.h"
#include "papers/paperedit.h"
#include "support/localstoretest.h"
#include "support/storeremote.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace lq;
using Strings = std::vector<std::string>;

// Both access objects end at the same local store: data_ goes there directly, while net_ goes
// through remote_, which can be told to refuse requests, statements or chosen saves. Tests act
// through net_ to provoke a failure and then look at the store itself.
class PaperEditTest : public lqtest::LocalStoreTest {
protected:
    PaperEditTest() : LocalStoreTest("lq_paperedit_") {}
    // The base SetUp has to run first, since the inserts need db_. The rows form two papers, told
    // apart only by spec: three questions in 卷一 and two in 卷二. In 卷二 b1 is inserted before b2, the
    // reverse of kind order, so a test can tell the two orders apart.
    void SetUp() override {
        LocalStoreTest::SetUp();
        for (const char* sql :
             {"insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df) values('{A1}','卷一','单选题','a1','A','','2','0')",
              "insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df) values('{A2}','卷一','判断题','a2','对','','2','0')",
              "insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df) values('{A3}','卷一','单选题','a3','B','','2','0')",
              "insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df) values('{B1}','卷二','简答题','b1','答','','5','0')",
              "insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df) values('{B2}','卷二','判断题','b2','错','','5','0')"})
            ASSERT_TRUE(db_->LocalExecute(sql)) << sql;
        remote_ = std::make_unique<lqtest::StoreRemote>(*db_);
        net_.networkEdition = true;
        net_.remote = remote_.get();
        net_.userName = "tester";
    }
    // Queries db_ directly, so the failure switches of remote_ do not affect it and it shows what
    // is really stored. Each row becomes one string with its fields joined by "|", for example
    // "卷一|2".
    Strings Column(const std::string& sql) {
        std::string bytes;
        EXPECT_TRUE(db_->LocalQuery(sql, bytes));
        Dataset ds;
        EXPECT_TRUE(LoadSnapshotBytes(ds, bytes));
        Strings out;
        for (ds.first(); !ds.eof(); ds.next()) {
            std::string line;
            for (int c = 0; c < ds.fieldCount(); ++c) line += (c ? "|" : "") + ds.asString(c);
            out.push_back(line);
        }
        return out;
    }
    // Gives the paper name of each row in the dataset's current order, so a partly renamed paper
    // shows which rows changed.
    static Strings Specs(const Dataset& ds) {
        Strings out;
        for (int r = 0; r < ds.recordCount(); ++r) out.push_back(ds.valueAt(r, ds.fieldIndex("spec")).asString());
        return out;
    }
    // Fetches through data_, so it works while remote_ is failing. Sorting by kind fixes the row
    // numbers the tests use: 卷二 comes out as b2 (判断题), then b1 (简答题).
    Dataset Paper(const std::string& name) {
        Dataset ds;
        EXPECT_TRUE(FetchStoredPaper(data_, name, ds));
        ds.sortBy("kind");
        return ds;
    }
    std::string File(const std::string& name) { return (dir_ / name).string(); }

    // Declared before net_, which holds a plain pointer to it: members are destroyed in reverse
    // order, so the remote outlives its user.
    std::unique_ptr<lqtest::StoreRemote> remote_;
    DataAccess net_;
};

TEST_F(PaperEditTest, StoredPapersAreListedOnceAndOpenedByName) {
    EXPECT_EQ(StoredPaperNames(data_), (Strings{"卷一", "卷二"}));
    EXPECT_EQ(Paper("卷一").recordCount(), 3);
    // A name that matches nothing is still a successful fetch, because Paper() checks the result;
    // the dataset is just empty.
    EXPECT_EQ(Paper("卷'三").recordCount(), 0);   // quoted, not run
    // A failed request gives an empty list, which by itself looks the same as a store without
    // papers.
    remote_->failRequests = true;
    EXPECT_TRUE(StoredPaperNames(net_).empty());
}

TEST_F(PaperEditTest, PaperFilesAreReadOnlyWhenTheyHoldAPaper) {
    std::string error;
    ASSERT_TRUE(WritePaperRows(Paper("卷一"), File("卷一.test"), error)) << error;
    Dataset read;
    ASSERT_TRUE(ReadPaperFile(File("卷一.test"), read, error)) << error;
    EXPECT_EQ(read.recordCount(), 3);
    // Rows read from a file count as unchanged, not as pending inserts.
    EXPECT_EQ(read.changeCount(), 0);
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    };
    // A valid snapshot without a paper's columns: it can be read, so it must be refused with a
    // different message from the damaged files.
    Dataset notPaper;
    notPaper.addField({"name", FieldType::String, 20});
    notPaper.open();
    ASSERT_TRUE(SaveSnapshotFile(notPaper, File("names.test")));
    for (const Case& c : {Case{"broken.test", "BinBufDataSet\x14garbage", "试卷文件无法读取:"},
                          Case{"empty.test", "", "试卷文件无法读取:"}, Case{"names.test", "", "这不是试卷文件"}}) {
        // names.test was saved above and must not be overwritten with the empty bytes of its case.
        if (std::string(c.name) != "names.test") std::ofstream(File(c.name), std::ios::binary) << c.bytes;
        // Starting with three rows shows whether a failed read clears or replaces the caller's
        // dataset.
        Dataset kept = Paper("卷一");
        EXPECT_FALSE(ReadPaperFile(File(c.name), kept, error)) << c.name;
        // rfind from position 0 is a prefix test, so the detail after the colon is left open.
        EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
        EXPECT_EQ(kept.recordCount(), 3) << "the dataset is left alone";
    }
    EXPECT_FALSE(ReadPaperFile(File("missing.test"), read, error));
}

TEST_F(PaperEditTest, DeleteWritesTheStoreOrTheFileFirst) {
    Dataset paper = Paper("卷一");   // in kind order: a2 (判断题), a1, a3 (单选题)
    // A place is either a store or a file: with a data access set the change goes to the table,
    // with nullptr it goes to the named file.
    PaperPlace table{&net_, ""};
    remote_->failStatements = true;
    // The last argument is a record number counted from 1, so 1 means a2.
    PaperChange out = DeletePaperQuestion(table, paper, 1);
    EXPECT_FALSE(out.done);
    EXPECT_EQ(out.message, "删除失败！");
    EXPECT_EQ(Column("select count(*) from test where spec='卷一'"), Strings{"3"});
    remote_->failStatements = false;
    out = DeletePaperQuestion(table, paper, 1);
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.message, "提示:记录己删除并保存到数据库中.");
    EXPECT_EQ(Column("select ti from test where spec='卷一' order by ti"), (Strings{"a1", "a3"}));

    // a file paper is rewritten without the row; a file that cannot be written changes nothing
    std::string error;
    // The store deletion did not remove a2 from the paper dataset, so all three rows are written
    // here. Record 2 is therefore a1, and the file ends up with a2 and a3. A caller has to drop
    // the deleted row from its own dataset.
    ASSERT_TRUE(WritePaperRows(paper, File("p.test"), error));
    out = DeletePaperQuestion(PaperPlace{nullptr, File("p.test")}, paper, 2);
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.message, "提示:记录己删除并保存到文件中.");
    Dataset read;
    ASSERT_TRUE(ReadPaperFile(File("p.test"), read, error));
    EXPECT_EQ(read.recordCount(), 2);
    EXPECT_FALSE(read.locate("ti", "a1"));
    out = DeletePaperQuestion(PaperPlace{nullptr, File("no/such/dir/p.test")}, paper, 1);
    EXPECT_FALSE(out.done);
    EXPECT_EQ(out.message.rfind("试卷文件没有保存成功:", 0), 0u) << out.message;
    // With neither a store nor a file name there is nowhere to write, and the message says so.
    EXPECT_EQ(DeletePaperQuestion(PaperPlace{nullptr, ""}, paper, 1).message, "提示:文件名不存在.");
}

TEST_F(PaperEditTest, ImportGivesNewKeysAndThePapersNameAndTwiceAddsTwice) {
    std::string error;
    ASSERT_TRUE(WritePaperRows(Paper("卷二"), File("卷二.test"), error));
    Dataset incoming;
    ASSERT_TRUE(ReadPaperFile(File("卷二.test"), incoming, error));
    Dataset paper = Paper("卷一");
    // The same incoming dataset is used twice, so the second round must again make new keys
    // instead of meeting those of the first.
    for (int round = 1; round <= 2; ++round) {
        const PaperChange out = ImportIntoPaper(PaperPlace{&data_, ""}, paper, incoming);
        EXPECT_TRUE(out.done);
        EXPECT_EQ(out.count, 2);
        EXPECT_EQ(out.message, "提示:记录己导入并保存到数据库中.");
    }
    EXPECT_EQ(Specs(paper), Strings(7, "卷一"));
    // Three rows plus two rounds of two make 7, and an equal distinct count proves that no key was
    // reused.
    EXPECT_EQ(Column("select count(distinct primaryguid), count(*) from test where spec='卷一'"), Strings{"7|7"});
    // in kind order, with the file's texts and points
    EXPECT_EQ(Column("select ti, fz from test where spec='卷一' and ti like 'b%' order by rowid"),
              (Strings{"b2|5", "b1|5", "b2|5", "b1|5"}));
    // Import copies: had the rows been saved under their old keys, 卷二 could have lost them to 卷一.
    EXPECT_EQ(Column("select count(*) from test where spec='卷二'"), Strings{"2"});
}

TEST_F(PaperEditTest, ImportRefusedPartWayLeavesNoRowsBehind) {
    Dataset incoming = Paper("卷二");
    Dataset paper = Paper("卷一");
    // A position other than the first shows that the failed import puts the current record back.
    paper.setRecNo(2);
    PaperPlace table{&net_, ""};
    // The numbers count save requests. Save 1 stores the first row, save 2 is refused, and the
    // first row is then deleted again, which brings the paper back to three rows.
    remote_->failingSaves = {2};
    PaperChange out = ImportIntoPaper(table, paper, incoming);
    EXPECT_FALSE(out.done);
    EXPECT_EQ(out.message, "导入失败:第2条记录没有存入试卷库,已存入的记录己删除,试卷没有改变。");
    EXPECT_EQ(paper.recordCount(), 3);
    EXPECT_EQ(paper.recNo(), 2);
    EXPECT_EQ(Column("select count(*) from test where spec='卷一'"), Strings{"3"});
    // when the stored rows cannot be deleted either, they stay in the paper on screen and are named
    remote_->saves = 0;
    // With the save counter back at 0, the second save fails again, and now the statement that
    // would delete the first row fails too. One row stays behind, so the dataset and the store
    // both hold 3 + 1 = 4.
    remote_->failStatements = true;
    out = ImportIntoPaper(table, paper, incoming);
    EXPECT_FALSE(out.done);
    EXPECT_EQ(out.message, "导入失败:第2条记录没有存入试卷库。已存入的1条未能删除,它们仍在试卷中。");
    EXPECT_EQ(paper.recordCount(), 4);
    EXPECT_EQ(Column("select count(*) from test where spec='卷一'"), Strings{"4"});
    // a file paper that cannot be written gets nothing
    Dataset filePaper = Paper("卷二");
    out = ImportIntoPaper(PaperPlace{nullptr, File("no/such/dir/p.test")}, filePaper, incoming);
    EXPECT_FALSE(out.done);
    EXPECT_EQ(filePaper.recordCount(), 2);
    EXPECT_NE(out.message.find("没有导入任何记录"), std::string::npos) << out.message;
    // This dataset has no rows at all, so the refusal comes from comparing the columns and not
    // from a row that failed to save.
    Dataset other;
    other.addField({"x", FieldType::String, 10});
    other.open();
    out = ImportIntoPaper(table, paper, other);
    EXPECT_FALSE(out.done);
    EXPECT_EQ(out.message, "试卷文件的列与打开的试卷不同,不能导入。");
}

TEST_F(PaperEditTest, RenameIsWholeOrTakenBack) {
    Dataset paper = Paper("卷一");
    PaperPlace table{&net_, ""};
    // Saves 1 and 2 rename two rows and save 3 is refused; saves 4 and 5 then give those two their
    // old name back.
    remote_->failingSaves = {3};
    PaperChange out = RenamePaper(table, paper, "卷三");
    EXPECT_FALSE(out.done);
    EXPECT_EQ(out.message, "改名失败:第3条记录没有保存,试卷仍名为\"卷一\"。");
    EXPECT_EQ(Specs(paper), Strings(3, "卷一"));
    EXPECT_EQ(Column("select count(*) from test where spec='卷一'"), Strings{"3"});
    // the store refuses the way back too: the screen shows what the store holds, and says so
    remote_->saves = 0;
    // Save 3 fails on the way forward, 4 and 5 on the way back, so two rows remain under 卷三 and
    // one under 卷一.
    remote_->failingSaves = {3, 4, 5};
    out = RenamePaper(table, paper, "卷三");
    EXPECT_FALSE(out.done);
    EXPECT_EQ(out.message, "改名失败:第3条记录没有保存,已改名的2条未能改回。试卷现在分在\"卷一\"和\"卷三\"两个名下,请稍候再改名一次。");
    EXPECT_EQ(Column("select spec, count(*) from test where primaryguid like '{A%' group by spec order by spec"),
              (Strings{"卷一|1", "卷三|2"}));
    // In kind order a2 and a1 were renamed before the refusal at a3, and the dataset shows the
    // same split as the store.
    EXPECT_EQ(Specs(paper), (Strings{"卷三", "卷三", "卷一"}));
    // renaming onto another paper's name joins the two
    remote_->failingSaves.clear();
    // The paper now carries two names, and the rename covers all three of its rows whichever they
    // have. The count is the rows renamed, not the five that 卷二 holds afterwards. 卷一 and 卷三 drop
    // out of the list because a paper exists only through rows bearing its name.
    out = RenamePaper(table, paper, "卷二");
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.count, 3);
    EXPECT_EQ(StoredPaperNames(data_), Strings{"卷二"});
    // a file paper is renamed in its file
    std::string error;
    ASSERT_TRUE(WritePaperRows(paper, File("p.test"), error));
    out = RenamePaper(PaperPlace{nullptr, File("p.test")}, paper, "卷四");
    EXPECT_EQ(out.message, "提示:试卷专业己修改并保存到文件中.");
    Dataset read;
    ASSERT_TRUE(ReadPaperFile(File("p.test"), read, error));
    EXPECT_EQ(Specs(read), Strings(3, "卷四"));
    // When the file cannot be written, the dataset keeps the name from the last rename that
    // succeeded.
    out = RenamePaper(PaperPlace{nullptr, File("no/such/dir/p.test")}, paper, "卷五");
    EXPECT_FALSE(out.done);
    EXPECT_EQ(Specs(paper), Strings(3, "卷四"));
}

}  // namespace
