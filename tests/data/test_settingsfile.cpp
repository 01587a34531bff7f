// The settings file ini/myappset.ini.
#include "core/settingsfile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps CR and LF bytes as stored, so the tests can compare the whole file. A file
// that cannot be opened gives an empty string.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(SettingsFile, FreshDirectoryGivesDefaultAndCreatesOnlyTheDirectory) {
    lqtest::TempDir dir;
    // ReadSetting takes no path and works on ini/myappset.ini below the current directory, so each
    // test that uses it first moves into its own directory.
    lqtest::WorkingDir cwd(dir.path());
    EXPECT_EQ(lq::ReadSetting("Server", "ServerIP", "127.0.0.1"), "127.0.0.1");
    EXPECT_TRUE(fs::is_directory(dir / "ini"));
    EXPECT_FALSE(fs::exists(dir / "ini/myappset.ini"));
}

TEST(SettingsFile, ChineseNamesRoundTripAsPlainUtf8) {
    lqtest::TempDir dir;
    lqtest::WorkingDir cwd(dir.path());
    ASSERT_TRUE(lq::WriteSetting("专业操作", "专业代码", "jsj_01"));
    ASSERT_TRUE(lq::WriteSetting("专业操作", "专业名称", "计算机"));
    EXPECT_EQ(lq::ReadSetting("专业操作", "专业代码", ""), "jsj_01");
    EXPECT_EQ(lq::ReadSetting("专业操作", "专业名称", ""), "计算机");
    // Entries stay in the order they were written, with no byte order mark and no spaces around
    // the equals sign.
    EXPECT_EQ(FileText(dir / "ini/myappset.ini"), "[专业操作]\n专业代码=jsj_01\n专业名称=计算机\n");
    // Missing key and missing section give the default.
    EXPECT_EQ(lq::ReadSetting("专业操作", "重复出题", "0"), "0");
    // The key 专业代码 exists, but only under 专业操作, so a lookup must not match a key of another
    // section.
    EXPECT_EQ(lq::ReadSetting("考试", "专业代码", "none"), "none");
}

TEST(SettingsFile, WritesKeepEveryOtherKey) {
    lqtest::TempDir dir;
    lqtest::WorkingDir cwd(dir.path());
    lq::WriteSetting("Server", "ServerIP", "10.0.0.1");
    lq::WriteSetting("Server", "username", "alice");
    lq::WriteSetting("考试", "字体大小", "12");
    // By now [考试] is the last section, so this key has to be inserted at the end of [Server] and
    // not at the end of the file.
    lq::WriteSetting("Server", "showname", "1");
    lq::WriteSetting("Server", "ServerIP", "10.0.0.2");
    // An empty value is stored as a key with nothing after the equals sign. The read below
    // therefore gives "" and not its default "x".
    lq::WriteSetting("考试", "字体大小", "");
    EXPECT_EQ(lq::ReadSetting("Server", "ServerIP", ""), "10.0.0.2");
    EXPECT_EQ(lq::ReadSetting("Server", "username", ""), "alice");
    EXPECT_EQ(lq::ReadSetting("Server", "showname", ""), "1");
    EXPECT_EQ(lq::ReadSetting("考试", "字体大小", "x"), "");
    EXPECT_EQ(FileText(dir / "ini/myappset.ini"),
              "[Server]\nServerIP=10.0.0.2\nusername=alice\nshowname=1\n\n[考试]\n字体大小=\n");
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir / "ini")) files += e.is_regular_file();
    EXPECT_EQ(files, 1);   // no temporary file left behind
}

TEST(SettingsFile, ReadsCrLfFilesAndKeepsTheirLineEnds) {
    lqtest::TempDir dir;
    lqtest::WorkingDir cwd(dir.path());
    fs::create_directory(dir / "ini");
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the first read.
    std::ofstream(dir / "ini/myappset.ini", std::ios::binary)
        << "\xEF\xBB\xBF[Server]\r\nServerIP = 192.168.0.9 \r\n; note\r\n[专业操作]\r\ntestbh=B\r\n";
    // Section and key match without regard to ASCII case, and the spaces around the equals sign
    // and after the value are dropped.
    EXPECT_EQ(lq::ReadSetting("server", "serverip", ""), "192.168.0.9");
    EXPECT_EQ(lq::ReadSetting("专业操作", "testbh", "A"), "B");
    // Only the first equals sign splits a line, so the value may contain more of them.
    ASSERT_TRUE(lq::WriteSetting("Server", "userpwd", "x=y"));
    EXPECT_EQ(lq::ReadSetting("Server", "userpwd", ""), "x=y");
    // A write drops the byte order mark but leaves the other lines as they were, spaces included.
    // The new key goes after the comment line, at the end of its section.
    EXPECT_EQ(FileText(dir / "ini/myappset.ini"),
              "[Server]\r\nServerIP = 192.168.0.9 \r\n; note\r\nuserpwd=x=y\r\n[专业操作]\r\ntestbh=B\r\n");
}

TEST(SettingsFile, ValueWithLineBreakStaysOneEntry) {
    lqtest::TempDir dir;
    std::string path = dir / "a.ini";
    // Written as it is, the break would leave "two" on a line of its own. It becomes a space
    // instead.
    ASSERT_TRUE(lq::WriteIni(path, "S", "k", "one\ntwo"));
    ASSERT_TRUE(lq::WriteIni(path, "S", "j", "3"));
    EXPECT_EQ(lq::ReadIni(path, "S", "k", ""), "one two");
    EXPECT_EQ(lq::ReadIni(path, "S", "j", ""), "3");
    // WriteIni does not create a missing parent directory; it fails.
    EXPECT_FALSE(lq::WriteIni(dir / "missing/a.ini", "S", "k", "v"));
}

TEST(SettingsFile, OnlyRegularFilesOfBoundedSizeAreRead) {
    lqtest::TempDir dir;
    // A FIFO in place of the settings file: the default at once, and it is not replaced.
    const std::string fifo = dir / "fifo.ini";
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would
    // hang this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(lq::ReadIni(fifo, "Server", "ServerIP", "127.0.0.1"), "127.0.0.1");
    EXPECT_FALSE(lq::WriteIni(fifo, "Server", "ServerIP", "10.0.0.1"));
    std::string out, error;
    for (const char* special : {"/dev/zero", "/dev/null"}) {
        EXPECT_FALSE(lq::ReadRegularFile(special, 1 << 20, out, &error)) << special;
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    }
    EXPECT_EQ(lq::ReadIni("/dev/zero", "S", "k", "d"), "d");
    // A file beyond the cap is not read; one within it is, whole.
    const std::string big = dir / "big.ini";
    { std::ofstream(big) << std::string(2000, 'x'); }
    // The limit is inclusive: 2000 bytes fail against 1000 and pass against 2000.
    EXPECT_FALSE(lq::ReadRegularFile(big, 1000, out, &error));
    ASSERT_TRUE(lq::ReadRegularFile(big, 2000, out, &error)) << error;
    EXPECT_EQ(out.size(), 2000u);
}

}  // namespace
