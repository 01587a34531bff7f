// The single-instance guard over real processes.
#include "app/runonce_postit.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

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

TEST(GuardProcesses, SecondCopyEndsAndLeavesTheHandOverFile) {
    if (CountCopies(ProcessNames(), "lanqiao-standalone") > 0) GTEST_SKIP() << "a lanqiao-standalone is running already";
    QTemporaryDir work, temp;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), temp.path());
    const QString postit = temp.filePath(QStringLiteral(".postit.tmp"));
    auto start = [&](QProcess& p, const QStringList& args) {
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(work.path());
        p.start(QStringLiteral(LQ_STANDALONE_EXE), args);
        return p.waitForStarted();
    };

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

    // a second copy without argument ends at once with exit code 0 and leaves the file
    QProcess second;
    ASSERT_TRUE(start(second, {}));
    EXPECT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("iamrun\r\n"));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(QFile::exists(work.filePath(QStringLiteral("data/mydb.db"))));

    first.kill();
    first.waitForFinished();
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
