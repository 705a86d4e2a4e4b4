// libFuzzer target: the coordinate formatter against the exact decimal expansion,
// for every float the fuzzer comes up with, and the record built from three of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "recorder/coordinate_format.h"
#include "tests/support/exact_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    float xyz[3] = {0, 0, 0};
    std::memcpy(xyz, data, size < sizeof xyz ? size : sizeof xyz);
    std::string expected;
    for (float value : xyz) {
        char text[maxCoordinateLength];
        const std::string got(text, formatCoordinate(value, text));
        if (got != exactReference(value)) std::abort();
        expected += got + " ";
    }
    char line[maxRecordLength];
    if (std::string(line, formatRecord(xyz[0], xyz[1], xyz[2], line)) != expected + "0\r\n") std::abort();
    return 0;
}
