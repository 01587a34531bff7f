// Stored password hashes and the protected remembered password.
#include "../data/testsupport.h"
#include "accounts/passwordhash.h"
#include "accounts/savedpassword.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace {

TEST(PasswordHash, FitsTheColumnAndMatchesIgnoringAsciiCase) {
    const std::string h = lq::HashPassword("Secret密码1");
    EXPECT_EQ(h.size(), 30u);
    EXPECT_TRUE(lq::IsPasswordHash(h));
    EXPECT_NE(h, lq::HashPassword("Secret密码1"));   // fresh salt each time
    EXPECT_TRUE(lq::PasswordMatches("Secret密码1", h));
    EXPECT_TRUE(lq::PasswordMatches("sECRET密码1", h));
    EXPECT_FALSE(lq::PasswordMatches("Secret密码2", h));
    EXPECT_FALSE(lq::PasswordMatches("", h));
    // Only ASCII letters fold: other characters stay as they are.
    EXPECT_EQ(lq::UpperAscii("aZ密ß1"), "AZ密ß1");
    // A damaged hash matches nothing.
    std::string bad = h;
    bad[10] = bad[10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(lq::PasswordMatches("Secret密码1", bad));
}

TEST(PasswordHash, ClearTextFromEarlierVersions) {
    struct Case {
        const char* stored;
        const char* typed;
        bool match;
    };
    const Case cases[] = {{"abc", "ABC", true},           {"Abc", "abc", true},  {"abc", "abd", false},
                          {"", "", true},                 {"密码", "密码", true}, {"$p1$short", "$P1$SHORT", true},
                          {"$p1$AAAAAAAAAAAAAAAAAAAAAAAAA!", "x", false}};
    for (const auto& c : cases) {
        EXPECT_FALSE(lq::IsPasswordHash(c.stored) && c.match) << c.stored;
        EXPECT_EQ(lq::PasswordMatches(c.typed, c.stored), c.match) << c.stored << " / " << c.typed;
    }
}

TEST(SavedPassword, ProtectedWithAKeyOfThisUser) {
    lqtest::TempDir dir;
    setenv("LANQIAO_KEY_DIR", (dir / "cfg").c_str(), 1);
    const std::string p = lq::ProtectPassword("Secret 密码");
    ASSERT_TRUE(lq::IsProtectedPassword(p));
    EXPECT_EQ(p.find("Secret"), std::string::npos);
    EXPECT_EQ(lq::UnprotectPassword(p), "Secret 密码");
    EXPECT_NE(lq::ProtectPassword("Secret 密码"), p);
    struct stat st{};
    ASSERT_EQ(stat(lq::SettingsKeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Clear text of an earlier version reads as it is.
    EXPECT_EQ(lq::UnprotectPassword("plain"), "plain");
    // Another key (another user) or a damaged value gives no password.
    std::string damaged = p;
    damaged.back() = damaged.back() == 'A' ? 'B' : 'A';
    EXPECT_EQ(lq::UnprotectPassword(damaged), "");
    EXPECT_EQ(lq::UnprotectPassword("enc1:!!"), "");
    setenv("LANQIAO_KEY_DIR", (dir / "other").c_str(), 1);
    EXPECT_EQ(lq::UnprotectPassword(p), "");
    // A key file others can read is not used.
    setenv("LANQIAO_KEY_DIR", (dir / "cfg").c_str(), 1);
    chmod(lq::SettingsKeyPath().c_str(), 0644);
    EXPECT_EQ(lq::UnprotectPassword(p), "");
    unsetenv("LANQIAO_KEY_DIR");
}

}  // namespace
