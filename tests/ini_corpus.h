// Awkward settings files, and the hotkey that the Windows profile reader (as Wine
// implements it) takes from each. The Linux stand-in and the real reader under Wine
// are both held to this table.
#pragma once

#include <string>
#include <vector>

namespace iniCorpus {

struct IniCase {
    std::string name;
    std::string text;
    unsigned int key;  // GetPrivateProfileIntA("Recorder", "Key", 74, ...)
};

inline std::vector<IniCase> cases() {
    std::vector<IniCase> all = {
        // name                        file text                                                    Key
        {"plain",                      "[Recorder]\r\nKey=75\r\n",                                  75},
        {"comments and blanks",        "; hotkey\r\n\r\n[Recorder]\r\n; Key=1\r\n\r\nKey=75\r\n",   75},
        {"spaces around =",            "[Recorder]\r\nKey = 75\r\n",                                75},
        {"tabs and spaces",            "  [Recorder]  \r\n\t Key\t=\t75 \t\r\n",                    75},
        {"lower case",                 "[recorder]\r\nkey=75\r\n",                                  75},
        {"upper case",                 "[RECORDER]\r\nKEY=75\r\n",                                  75},
        {"LF only",                    "[Recorder]\nKey=75\n",                                      75},
        {"no final line break",        "[Recorder]\r\nKey=75",                                      75},
        {"duplicate key",              "[Recorder]\r\nKey=75\r\nKey=76\r\n",                        75},
        {"duplicate section",          "[Recorder]\r\nOther=1\r\n[Recorder]\r\nKey=75\r\n",          74},
        {"key in a later section",     "[Other]\r\nKey=75\r\n[Recorder]\r\n",                       74},
        {"other section",              "[Other]\r\nKey=75\r\n",                                     74},
        {"other keys",                 "[Recorder]\r\nKeys=75\r\nKe=76\r\n",                       74},
        {"key before any section",     "Key=75\r\n[Recorder]\r\n",                                  74},
        {"UTF-8 byte-order mark",      "\xEF\xBB\xBF[Recorder]\r\nKey=75\r\n",                      75},
        {"empty value",                "[Recorder]\r\nKey=\r\n",                                    74},
        {"no = at all",                "[Recorder]\r\nKey\r\n",                                     74},
        {"negative",                   "[Recorder]\r\nKey=-5\r\n",                                  0u - 5u},
        {"plus sign",                  "[Recorder]\r\nKey=+75\r\n",                                 75},
        {"hexadecimal",                "[Recorder]\r\nKey=0x4B\r\n",                                75},
        {"octal",                      "[Recorder]\r\nKey=0o113\r\n",                               75},
        {"binary",                     "[Recorder]\r\nKey=0b1001011\r\n",                           75},
        {"leading zeros",              "[Recorder]\r\nKey=0075\r\n",                                75},
        {"too large for 32 bits",      "[Recorder]\r\nKey=99999999999\r\n",                         1215752191},
        {"letters after digits",       "[Recorder]\r\nKey=75abc\r\n",                               75},
        {"letters only",               "[Recorder]\r\nKey=J\r\n",                                   0},
        {"quoted",                     "[Recorder]\r\nKey=\"75\"\r\n",                              75},
        {"single-quoted",              "[Recorder]\r\nKey='75'\r\n",                                75},
        {"one quote only",             "[Recorder]\r\nKey=\"75\r\n",                                0},
        {"empty file",                 "",                                                          74},
        {"unclosed section header",    "[Recorder\r\nKey=75\r\n",                                   74},
        {"unclosed header kept out",   "[Recorder]\r\n[Other\r\nKey=75\r\n",                      75},
        {"bracket inside the name",    "[Recor]der]\r\nKey=75\r\n",                                 74},
        {"value with comment",         "[Recorder]\r\nKey=75 ; J\r\n",                              75},
    };
    all.push_back({"1 MB line before the key", "[Recorder]\r\nPadding=" + std::string(1 << 20, 'x') + "\r\nKey=75\r\n", 75});
    // The reader reads a value into 30 characters: the number is made of the first 29.
    all.push_back({"1 MB value", "[Recorder]\r\nKey=75" + std::string(1 << 20, '7') + "\r\n", 29826161});
    std::string noise;
    unsigned int seed = 74;
    for (int i = 0; i < 4096; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise += static_cast<char>(seed >> 24);
    }
    all.push_back({"binary noise", noise, 74});
    all.push_back({"binary noise, then the setting", noise + "\r\n[Recorder]\r\nKey=75\r\n", 75});
    return all;
}

}  // namespace iniCorpus
