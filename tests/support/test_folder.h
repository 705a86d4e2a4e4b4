// Each test that touches files runs in a fresh folder of its own, as the game's main
// folder would be, and leaves the process where it found it. Linux and mingw alike.
#pragma once

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "sim/file_text.h"
#include "tests/support/fresh_folder.h"

class InFreshFolder : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string folder;

private:
    std::string previous;
};

bool fileExists(const std::string& path);

// The lines the recorder has written to trainsXYZ.dat in the current folder.
std::size_t recordedLines();
