#include <string>

#include <gtest/gtest.h>

#include "platform/linux/profile.h"
#include "platform/windows_calls.h"
#include "tests/linux/test_folder.h"

namespace {

struct ProfileCase {
    const char* text;
    unsigned int expected;
    const char* why;
};

const ProfileCase profileCases[] = {
    // ini text                                          Key       why
    {"[Recorder]\nKey=75\n",                             75,       "plain"},
    {"[Recorder]\r\nKey=75\r\n",                         75,       "CRLF lines"},
    {"[recorder]\nkey=75\n",                             75,       "names ignore case"},
    {"  [ Recorder ]  \n  Key  =  75  \n",               75,       "spaces around names and values"},
    {"; comment\n[Recorder]\n;Key=1\nKey=75\n",          75,       "comment lines"},
    {"[Recorder]\nKey=75",                               75,       "no final line break"},
    {"[Recorder]\nKey=75abc\n",                          75,       "leading digits only"},
    {"[Recorder]\nKey=abc\n",                            0,        "no digits: zero"},
    {"[Recorder]\nKey=-5\n",                             0u - 5u,  "negative, as the unsigned Windows result"},
    {"[Recorder]\nKey=\n",                               74,       "empty value: default"},
    {"[Recorder]\nKey\n",                                74,       "no '=': default"},
    {"[Recorder]\nKey=75\nKey=76\n",                     75,       "first key counts"},
    {"[Recorder]\nOther=1\n[Recorder]\nKey=75\n",        74,       "only the first section of a name counts"},
    {"[Other]\nKey=75\n",                                74,       "other section"},
    {"[Recorder]\nKeys=75\nKe=76\n",                     74,       "other key"},
    {"Key=75\n[Recorder]\n",                             74,       "key before any section"},
    {"",                                                 74,       "empty file"},
    {"[Recorder\nKey=75\n",                              75,       "unclosed section header"},
    {"[Recorder]\nKey=4294967297\n",                     1,        "wraps at 32 bits"},
};

TEST(ProfileReader, ReadsTheTableOfIniTexts) {
    for (const ProfileCase& c : profileCases)
        EXPECT_EQ(profileIntFromText(c.text, "Recorder", "Key", 74), c.expected) << c.why;
}

using ProfileFile = InFreshFolder;

TEST_F(ProfileFile, ReadsTheFileNamedWithAWindowsRelativePath) {
    writeFile("Quillmoor.ini", "[Recorder]\nKey=75\n");
    EXPECT_EQ(GetPrivateProfileIntA("Recorder", "Key", 74, ".\\Quillmoor.ini"), 75u);
}

TEST_F(ProfileFile, MissingFileGivesTheDefault) {
    EXPECT_EQ(GetPrivateProfileIntA("Recorder", "Key", 74, ".\\Quillmoor.ini"), 74u);
}

}  // namespace

namespace {

TEST(ProfileReader, TheShippedSettingsFileHoldsTheKeyWhereTheReaderFindsIt) {
    std::string shipped = readFile(QUILLMOOR_SOURCE_DIR "/package/Quillmoor.ini");
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(profileIntFromText(shipped, "Recorder", "Key", 0), 74u);
    // A player's edit of that line must take effect.
    const std::size_t line = shipped.find("\nKey=74");
    ASSERT_NE(line, std::string::npos);
    shipped.replace(line, 7, "\nKey=116");
    EXPECT_EQ(profileIntFromText(shipped, "Recorder", "Key", 74), 116u);
}

}  // namespace
