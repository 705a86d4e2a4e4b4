// busy_core: keeps one core busy, as a game loads the machine, until its standard input
// closes; so it ends with the test that started it, however that test ends.
#include <windows.h>

namespace {

DWORD WINAPI endWhenInputCloses(void*) {
    char byte;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got > 0) {
    }
    ExitProcess(0);
}

}  // namespace

int main() {
    CloseHandle(CreateThread(nullptr, 0, endWhenInputCloses, nullptr, 0, nullptr));
    volatile unsigned long long spins = 0;
    for (;;) spins = spins + 1;
}
