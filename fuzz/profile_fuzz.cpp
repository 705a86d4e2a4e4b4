// libFuzzer target: the Linux profile reader on arbitrary settings files. Beyond not
// crashing, it must answer without regard to the names' case, and give the default
// whenever the text cannot hold the key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/linux/profile.h"

namespace {
bool mentionsKey(const std::string& text) {
    for (std::size_t i = 0; i + 3 <= text.size(); ++i)
        if ((text[i] | 0x20) == 'k' && (text[i + 1] | 0x20) == 'e' && (text[i + 2] | 0x20) == 'y') return true;
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const unsigned int key = profileIntFromText(text, "Recorder", "Key", 74);
    if (profileIntFromText(text, "rEcOrDeR", "KEY", 74) != key) std::abort();
    if (!mentionsKey(text) && key != 74) std::abort();
    return 0;
}
