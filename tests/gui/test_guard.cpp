// The single-instance guard over real processes.
#include "app/runonce_postit.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

using namespace lq;

namespace {
bool Listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}
}  // namespace

TEST(GuardProcesses, NamesAreTheFullExecutableNames) {
    EXPECT_EQ(OwnProgramName(), "test_gui");
    // a process whose name is longer than the kernel's 15-character short name
    QTemporaryDir dir;
    const QString longName = dir.filePath(QStringLiteral("a-rather-long-program-name-sleeper"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), longName));
    QProcess child;
    child.start(longName, {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());
    const auto names = ProcessNames();
    EXPECT_TRUE(Listed(names, "a-rather-long-program-name-sleeper"));
    EXPECT_TRUE(Listed(names, "test_gui"));
    EXPECT_EQ(CountCopies(names, "a-rather-long-program-name-sleeper"), 1);
    child.kill();
    child.waitForFinished();
}

// Copies of the program in a working folder and temporary folder of their own, offscreen.
class GuardCopies : public ::testing::Test {
protected:
    void SetUp() override {
        // ctest runs tests side by side: the copies of one test must not meet another test's
        lock_ = ::open("/tmp/lqtest-guard-copies.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ >= 0) ::flock(lock_, LOCK_EX);
        if (CountCopies(ProcessNames(), "lanqiao-standalone") > 0 || CountCopies(ProcessNames(), "lanqiao") > 0)
            GTEST_SKIP() << "a copy of the program is running already";
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TMPDIR"), temp.path());
    }
    bool start(QProcess& p, const QStringList& args, const char* exe = LQ_STANDALONE_EXE) {
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(work.path());
        p.start(QString::fromUtf8(exe), args);
        return p.waitForStarted();
    }
    static void stop(QProcess& p) {
        if (p.state() == QProcess::NotRunning) return;
        p.kill();
        p.waitForFinished();
    }
    void TearDown() override {
        if (lock_ >= 0) ::close(lock_);
    }
    int lock_ = -1;
    QTemporaryDir work, temp;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString postit = temp.filePath(QStringLiteral(".postit.tmp"));
    const QString request = temp.filePath(QStringLiteral(".lanqiao-standalone.front"));
};

TEST_F(GuardCopies, SecondCopyEndsAndLeavesTheHandOverFile) {

    // the only copy, started with an argument: writes the file and runs on
    QProcess first;
    ASSERT_TRUE(start(first, {QStringLiteral("x")}));
    QTest::qWait(1500);
    if (first.state() != QProcess::Running && first.exitCode() == 0 &&
        CountCopies(ProcessNames(), "lanqiao-standalone") > 0)
        GTEST_SKIP() << "another lanqiao-standalone started meanwhile";
    ASSERT_EQ(first.state(), QProcess::Running);
    QFile f(postit);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("iamrun\r\n"));
    f.close();
    ASSERT_TRUE(QFile::remove(postit));

    // a second copy without argument ends with exit code 0 and leaves the file; the running copy
    // came to the front, so nothing is said
    QProcess second;
    QElapsedTimer took;
    took.start();
    ASSERT_TRUE(start(second, {}));
    EXPECT_TRUE(second.waitForFinished(10000));
    EXPECT_LT(took.elapsed(), kFrontWaitMs);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardError(), QByteArray());
    EXPECT_FALSE(QFile::exists(request));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("iamrun\r\n"));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(QFile::exists(work.filePath(QStringLiteral("data/mydb.db"))));
    stop(first);
}

// The network edition is another program: it starts while the standalone edition runs.
TEST_F(GuardCopies, TheOtherEditionIsNoCopy) {
    QProcess standalone, network;
    ASSERT_TRUE(start(standalone, {}));
    QTest::qWait(1000);
    ASSERT_EQ(standalone.state(), QProcess::Running);
    ASSERT_TRUE(start(network, {}, LQ_NETWORK_EXE));
    QTest::qWait(2000);
    EXPECT_EQ(network.state(), QProcess::Running) << network.readAllStandardError().toStdString();
    EXPECT_EQ(standalone.state(), QProcess::Running);
    stop(network);
    stop(standalone);
}

// A running copy that does not come to the front (here: stopped) leaves the second start to say so.
TEST_F(GuardCopies, SecondStartSaysSoWhenTheRunningCopyStaysBehind) {
    QProcess first;
    ASSERT_TRUE(start(first, {}));
    QTest::qWait(1000);
    ASSERT_EQ(first.state(), QProcess::Running);
    ASSERT_EQ(::kill(pid_t(first.processId()), SIGSTOP), 0);
    QProcess second;
    ASSERT_TRUE(start(second, {}));
    QByteArray said;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            said += second.readAllStandardError();
            return said.contains(kNotInFrontText);
        },
        kFrontWaitMs + 5000))
        << said.toStdString();
    EXPECT_FALSE(QFile::exists(request));   // no stale request left for the next start
    stop(second);   // its message box waits for OK
    ::kill(pid_t(first.processId()), SIGCONT);
    EXPECT_EQ(first.state(), QProcess::Running);
    stop(first);
}

TEST(GuardHandOverFile, PlantedLinksAndSpecialFilesAreNotWrittenThrough) {
    QTemporaryDir temp;
    const std::string dir = temp.path().toStdString();
    const std::string postit = dir + "/.postit.tmp";
    // A link to another file: refused, the target untouched.
    const std::string target = dir + "/victim";
    { std::ofstream(target) << "keep me"; }
    ASSERT_EQ(::symlink(target.c_str(), postit.c_str()), 0);
    EXPECT_FALSE(WritePostIt(postit, "iamrun"));
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep me");
    // A FIFO: refused at once instead of waiting for a reader.
    ASSERT_EQ(::unlink(postit.c_str()), 0);
    ASSERT_EQ(::mkfifo(postit.c_str(), 0600), 0);
    EXPECT_FALSE(WritePostIt(postit, "iamrun"));
    // A regular file is rewritten, its old content gone.
    ASSERT_EQ(::unlink(postit.c_str()), 0);
    { std::ofstream(postit) << "a much longer old content"; }
    EXPECT_TRUE(WritePostIt(postit, "iamrun"));
    std::ifstream again(postit, std::ios::binary);
    std::string now((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, "iamrun\r\n");
}
