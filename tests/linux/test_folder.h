// Each test that touches files runs in a fresh folder of its own, as the game's
// main folder would be, and leaves the process where it found it.
#pragma once

#include <string>

#include <gtest/gtest.h>

class InFreshFolder : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string folder;

private:
    std::string previous;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);
bool fileExists(const std::string& path);
