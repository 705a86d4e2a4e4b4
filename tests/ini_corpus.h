// Awkward settings files, what the Windows profile reader (as Wine implements it)
// reads from each as a number and as text, and the hotkey the module takes. The Linux stand-in and the real reader under Wine
// are both held to this table.
#pragma once

#include <string>
#include <vector>

namespace iniCorpus {

// One row says what three readers make of the same setting, and the three need not agree. Key=K
// reads as the number 0 and the text "K", yet the module samples 75, so no field can be worked out
// from the number alone.
struct IniCase {
    std::string name;
    // The whole file, byte for byte. A std::string carries its own length, so the noise rows can
    // hold zero bytes; code that writes the text out must go by size() and not stop at the first
    // zero.
    std::string text;
    // Unsigned, so results wrap modulo 2^32: -5 is expected as 4294967291, and 99999999999 as
    // 99999999999 - 23 * 4294967296 = 1215752191. The default 74 stands where the key is missing
    // or its value is empty, while a value that starts with no number gives 0.
    unsigned int key;    // GetPrivateProfileIntA("Recorder", "Key", 74, ...)
    // At most 63 characters, as the buffer of 64 also holds the terminator. A matching pair of
    // quotes around the value is gone by now, but a single opening quote stays. A missing key and
    // an empty one both give "".
    std::string value;   // GetPrivateProfileStringA("Recorder", "Key", "", buffer of 64, ...)
    // 74 (J) is also the fallback, so a 74 here does not tell whether the setting was accepted:
    // Key=J and Key=Jay both end in 74, and only the warning sets them apart.
    int hotkey;          // the key the module then samples
    // False for rows with an empty value: a setting that is missing or blank takes J silently, and
    // only a value that is there but names no key is reported.
    bool warns;          // with "Quillmoor: Key=<value> is not a key, using J" on the first pass
};

// The subtitle a setting that names no key gets on the first pass.
inline std::string warningFor(const IniCase& c) {
    // A value of exactly 32 characters is shown whole; from 33 on it is cut to the first 32 with
    // three dots added. The 63 Qs of the long wrong name thus appear as 32 Qs and "...".
    const std::string shown = c.value.size() > 32 ? c.value.substr(0, 32) + "..." : c.value;
    // The text is built for whatever row is passed in, without a look at c.warns, so the caller
    // has to check that flag before expecting the subtitle.
    return "Quillmoor: Key=" + shown + " is not a key, using J";
}

// Builds the table anew at each call, including two texts of about 1 MB, so keep the result
// instead of calling this inside a loop. Rows that fit in literals come first; those whose text
// has to be computed are appended after them.
inline std::vector<IniCase> cases() {
    // The setting is mostly 75, one off the fallback, so that a reader that misses it gives 74 and
    // fails the row. In the byte strings a \x escape swallows every hex digit that follows it: a
    // new row with a digit or a letter from A to F right after such an escape must split the
    // literal there.
    std::vector<IniCase> all = {
        // name                        file text                                                    Key
        {"plain",                      "[Recorder]\r\nKey=75\r\n",                                  75, "75", 75, false},
        {"comments and blanks",        "; hotkey\r\n\r\n[Recorder]\r\n; Key=1\r\n\r\nKey=75\r\n",   75, "75", 75, false},
        {"spaces around =",            "[Recorder]\r\nKey = 75\r\n",                                75, "75", 75, false},
        {"tabs and spaces",            "  [Recorder]  \r\n\t Key\t=\t75 \t\r\n",                    75, "75", 75, false},
        {"lower case",                 "[recorder]\r\nkey=75\r\n",                                  75, "75", 75, false},
        {"upper case",                 "[RECORDER]\r\nKEY=75\r\n",                                  75, "75", 75, false},
        {"LF only",                    "[Recorder]\nKey=75\n",                                      75, "75", 75, false},
        {"no final line break",        "[Recorder]\r\nKey=75",                                      75, "75", 75, false},
        {"duplicate key",              "[Recorder]\r\nKey=75\r\nKey=76\r\n",                        75, "75", 75, false},
        {"duplicate section",          "[Recorder]\r\nOther=1\r\n[Recorder]\r\nKey=75\r\n",          74, "", 74, false},
        {"key in a later section",     "[Other]\r\nKey=75\r\n[Recorder]\r\n",                       74, "", 74, false},
        {"other section",              "[Other]\r\nKey=75\r\n",                                     74, "", 74, false},
        {"other keys",                 "[Recorder]\r\nKeys=75\r\nKe=76\r\n",                       74, "", 74, false},
        {"key before any section",     "Key=75\r\n[Recorder]\r\n",                                  74, "", 74, false},
        {"UTF-8 byte-order mark",      "\xEF\xBB\xBF[Recorder]\r\nKey=75\r\n",                      75, "75", 75, false},
        {"empty value",                "[Recorder]\r\nKey=\r\n",                                    74, "", 74, false},
        {"no = at all",                "[Recorder]\r\nKey\r\n",                                     74, "", 74, false},
        {"negative",                   "[Recorder]\r\nKey=-5\r\n",                                  0u - 5u, "-5", 74, true},
        {"plus sign",                  "[Recorder]\r\nKey=+75\r\n",                                 75, "+75", 75, false},
        {"hexadecimal",                "[Recorder]\r\nKey=0x4B\r\n",                                75, "0x4B", 75, false},
        {"octal",                      "[Recorder]\r\nKey=0o113\r\n",                               75, "0o113", 75, false},
        {"binary",                     "[Recorder]\r\nKey=0b1001011\r\n",                           75, "0b1001011", 75, false},
        {"leading zeros",              "[Recorder]\r\nKey=0075\r\n",                                75, "0075", 75, false},
        {"too large for 32 bits",      "[Recorder]\r\nKey=99999999999\r\n",                         1215752191, "99999999999", 74, true},
        {"letters after digits",       "[Recorder]\r\nKey=75abc\r\n",                               75, "75abc", 75, false},
        {"letters only",               "[Recorder]\r\nKey=J\r\n",                                   0, "J", 74, false},
        {"quoted",                     "[Recorder]\r\nKey=\"75\"\r\n",                              75, "75", 75, false},
        {"single-quoted",              "[Recorder]\r\nKey='75'\r\n",                                75, "75", 75, false},
        {"one quote only",             "[Recorder]\r\nKey=\"75\r\n",                                0, "\"75", 74, true},
        {"empty file",                 "",                                                          74, "", 74, false},
        {"unclosed section header",    "[Recorder\r\nKey=75\r\n",                                   74, "", 74, false},
        {"unclosed header kept out",   "[Recorder]\r\n[Other\r\nKey=75\r\n",                      75, "75", 75, false},
        {"bracket inside the name",    "[Recor]der]\r\nKey=75\r\n",                                 74, "", 74, false},
        {"value with comment",         "[Recorder]\r\nKey=75 ; J\r\n",                              75, "75 ; J", 75, false},
        // Key names, and numbers that are no key code.
        {"key name",                   "[Recorder]\r\nKey=K\r\n",                                   0, "K", 75, false},
        {"key name in lower case",     "[Recorder]\r\nKey=f5\r\n",                                  0, "f5", 116, false},
        {"hexadecimal with capital X", "[Recorder]\r\nKey=0X4B\r\n",                                0, "0X4B", 75, false},
        {"numpad key",                 "[Recorder]\r\nKey=Numpad3\r\n",                             0, "Numpad3", 99, false},
        {"mouse button",               "[Recorder]\r\nKey=XBUTTON1\r\n",                            0, "XBUTTON1", 5, false},
        {"function key past F12",      "[Recorder]\r\nKey=F24\r\n",                                 0, "F24", 135, false},
        {"page down",                  "[Recorder]\r\nKey=PageDown\r\n",                            0, "PageDown", 34, false},
        {"full-width digits",          "[Recorder]\r\nKey=\xEF\xBC\x97\xEF\xBC\x94\r\n",              0, "\xEF\xBC\x97\xEF\xBC\x94", 74, true},
        {"past the last key code",     "[Recorder]\r\nKey=256\r\n",                                 256, "256", 74, true},
        {"65535",                      "[Recorder]\r\nKey=65535\r\n",                               65535, "65535", 74, true},
        {"minus one",                  "[Recorder]\r\nKey=-1\r\n",                                  0u - 1u, "-1", 74, true},
        {"zero",                       "[Recorder]\r\nKey=0\r\n",                                   0, "0", 74, true},
        {"not a key name",             "[Recorder]\r\nKey=Jay\r\n",                                 0, "Jay", 74, true},
        {"F25 is no key",              "[Recorder]\r\nKey=F25\r\n",                                 0, "F25", 74, true},
        {"hexadecimal in mixed case",  "[Recorder]\r\nKey=0X4b\r\n",                                0, "0X4b", 75, false},
        {"the start of a name",        "[Recorder]\r\nKey=Page\r\n",                                0, "Page", 74, true},
        {"a name with more after it",  "[Recorder]\r\nKey=Endx\r\n",                                0, "Endx", 74, true},
        // The top-row digits by name and by code; 1 alone is the left mouse button's code.
        {"top-row 1 by name",          "[Recorder]\r\nKey=D1\r\n",                                  0, "D1", 49, false},
        {"top-row 0 by its long name", "[Recorder]\r\nKey=digit0\r\n",                              0, "digit0", 48, false},
        {"top-row 1 by code",          "[Recorder]\r\nKey=0x31\r\n",                                49, "0x31", 49, false},
        {"1 is the left mouse button", "[Recorder]\r\nKey=1\r\n",                                   1, "1", 1, false},
        {"D10 is no key",              "[Recorder]\r\nKey=D10\r\n",                                 0, "D10", 74, true},
        {"D05 is no digit",            "[Recorder]\r\nKey=D05\r\n",                                 0, "D05", 74, true},
        {"Digit05 is no digit",        "[Recorder]\r\nKey=Digit05\r\n",                             0, "Digit05", 74, true},
        {"top-row 9 by name",          "[Recorder]\r\nKey=D9\r\n",                                  0, "D9", 57, false},
        {"numpad 0",                   "[Recorder]\r\nKey=Numpad0\r\n",                             0, "Numpad0", 96, false},
        {"numpad 9",                   "[Recorder]\r\nKey=NUMPAD9\r\n",                             0, "NUMPAD9", 105, false},
        {"Numpad10 is no key",         "[Recorder]\r\nKey=Numpad10\r\n",                            0, "Numpad10", 74, true},
        {"F1, the first function key", "[Recorder]\r\nKey=F1\r\n",                                  0, "F1", 112, false},
        {"F0 is no key",               "[Recorder]\r\nKey=F0\r\n",                                  0, "F0", 74, true},
        {"a function key's digits then a colon", "[Recorder]\r\nKey=F1:\r\n",                      0, "F1:", 74, true},
        {"hexadecimal 0 is no key",    "[Recorder]\r\nKey=0x0\r\n",                                 0, "0x0", 74, true},
        {"hexadecimal past the last code", "[Recorder]\r\nKey=0xFF\r\n",                            255, "0xFF", 74, true},
        {"an undefined code in hex, then a letter", "[Recorder]\r\nKey=0x0EG\r\n",                  14, "0x0EG", 74, true},
        // Codes that Windows leaves undefined.
        {"an undefined code",          "[Recorder]\r\nKey=58\r\n",                                  58, "58", 74, true},
        {"another, in hex",            "[Recorder]\r\nKey=0x0E\r\n",                                14, "0x0E", 74, true},
        {"the last undefined code",    "[Recorder]\r\nKey=64\r\n",                                  64, "64", 74, true},
        {"the first after them",       "[Recorder]\r\nKey=65\r\n",                                  65, "65", 65, false},
    };
    // Longer than the text buffer on purpose: of the 100 Qs in the file the reader returns 63. The
    // number is 0, as no digit leads the value.
    all.push_back({"a long wrong name", "[Recorder]\r\nKey=" + std::string(100, 'Q') + "\r\n", 0, std::string(63, 'Q'), 74,
                   true});
    // The padding is 2^20 characters with no line break, so the key is found only if the reader
    // skips the long line as a whole, however large its own buffer is.
    all.push_back({"1 MB line before the key", "[Recorder]\r\nPadding=" + std::string(1 << 20, 'x') + "\r\nKey=75\r\n", 75,
                   "75", 75, false});
    // The reader reads a value into 30 characters: the number is made of the first 29.
    all.push_back({"1 MB value", "[Recorder]\r\nKey=75" + std::string(1 << 20, '7') + "\r\n", 29826161,
                   "75" + std::string(61, '7'), 74, true});
    // Made by arithmetic rather than by a random device, so each run and both builds test the same
    // 4096 bytes and a failure can be repeated.
    std::string noise;
    unsigned int seed = 74;
    for (int i = 0; i < 4096; ++i) {
        // Unsigned overflow wraps by definition, which this step relies on. From 74 the product
        // and sum are 81660140475, and modulo 2^32 that leaves 55761851.
        seed = seed * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a sequence repeat quickly: with an
        // odd factor and an odd addend the lowest bit just alternates. The first seed, 55761851,
        // gives the byte 3.
        noise += static_cast<char>(seed >> 24);
    }
    // The defaults are expected because these particular bytes hold no readable Key under
    // [Recorder]. Another seed or length changes the bytes, so this expectation has to be checked
    // again with them.
    all.push_back({"binary noise", noise, 74, "", 74, false});
    // The leading line break ends whatever line the noise left open. Without it the section header
    // could be the tail of a noise line and not be seen as a header.
    all.push_back({"binary noise, then the setting", noise + "\r\n[Recorder]\r\nKey=75\r\n", 75, "75", 75, false});
    return all;
}

}  // namespace iniCorpus
