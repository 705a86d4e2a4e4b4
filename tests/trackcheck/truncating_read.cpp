// Preloaded into trackcheck by a test: cuts the file named by QUILLMOOR_TRUNCATE to 100
// bytes just before the read numbered QUILLMOOR_TRUNCATE_AT, as another program might
// while trackcheck reads it; fails the rename onto QUILLMOOR_FAIL_RENAME_TO, as a
// file system may at the last step; and interrupts the program (SIGINT) just after its
// rename onto QUILLMOOR_INTERRUPT_AFTER_RENAME_TO.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" std::size_t fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
    using Read = std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*);
    static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "fread"));
    static int reads = 0;
    const char* path = std::getenv("QUILLMOOR_TRUNCATE");
    const char* at = std::getenv("QUILLMOOR_TRUNCATE_AT");
    if (path != nullptr && at != nullptr && ++reads == std::atoi(at)) (void)truncate(path, 100);
    return real(buffer, size, count, stream);
}

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    const char* failing = std::getenv("QUILLMOOR_FAIL_RENAME_TO");
    if (failing != nullptr && std::strcmp(to, failing) == 0) {
        errno = EACCES;
        return -1;
    }
    const char* interrupting = std::getenv("QUILLMOOR_INTERRUPT_AFTER_RENAME_TO");
    const int renamed = real(from, to);
    if (interrupting != nullptr && std::strcmp(to, interrupting) == 0) kill(getpid(), SIGINT);
    return renamed;
}
