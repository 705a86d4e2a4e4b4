// The Linux profile reader against the corpus that the real reader is held to.
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/profile.h"
#include "platform/windows_calls.h"
#include "tests/ini_corpus.h"
#include "tests/support/test_folder.h"

namespace {

// Both readers take the text itself, so this test touches no file and needs no fresh folder.
TEST(ProfileReader, AgreesWithTheWindowsReaderOnTheCorpus) {
    for (const iniCorpus::IniCase& c : iniCorpus::cases()) {
        EXPECT_EQ(profileIntFromText(c.text, "Recorder", "Key", 74), c.key) << c.name;
        EXPECT_EQ(profileStringFromText(c.text, "Recorder", "Key", "", 64), c.value) << c.name;
    }
}

using ProfileFile = InFreshFolder;

// The file's 75 differs from the default 74, so a 75 proves that the file was found through the
// backslash path.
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
    // The default here is 0, so a result of 74 can only come from the file's own text.
    std::string shipped = readFile(QUILLMOOR_SOURCE_DIR "/package/Quillmoor.ini");
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(profileIntFromText(shipped, "Recorder", "Key", 0), 74u);
    // A player's edit of that line must take effect.
    const std::size_t line = shipped.find("\nKey=74");
    ASSERT_NE(line, std::string::npos);
    // The 7 characters replaced are the line break and "Key=74"; the break in the search ties the
    // match to a line's start. The check after it passes 74 as default, so an edit that went
    // unread would show.
    shipped.replace(line, 7, "\nKey=116");
    EXPECT_EQ(profileIntFromText(shipped, "Recorder", "Key", 74), 116u);
}

}  // namespace
