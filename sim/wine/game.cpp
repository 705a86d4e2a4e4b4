// The game stand-in: the host's loader, the key-state import patched, ticks through the double.
#include "sim/wine/game.h"

#include <windows.h>

#include <cstring>

#include "sim/wine/host_double.h"

namespace {

// Takes the place of the real function in the module's import slot, so its signature and calling
// convention must match. The answer comes from the double's world, the same one gameWorld hands
// out.
SHORT WINAPI standInGetAsyncKeyState(int virtualKey) {
    return worldKeyState(*hostDoubleWorld(), virtualKey);
}

// An RVA counts bytes from the module's load address, which is what an HMODULE holds. The BYTE
// cast keeps the sum in bytes rather than in units of T: base 0x180000000 and RVA 0x2000 give
// 0x180002000.
template <typename T>
T* atRva(HMODULE module, DWORD rva) {
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + rva);
}

const IMAGE_DATA_DIRECTORY& directory(HMODULE module, int which) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt = atRva<IMAGE_NT_HEADERS64>(module, dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[which];
}

// Walks the import descriptors; the callback gets the DLL name, the import name and its IAT slot.
template <typename Visit>
void forEachImport(HMODULE module, Visit visit) {
    const IMAGE_DATA_DIRECTORY& imports = directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (imports.VirtualAddress == 0) return;
    for (auto* descriptor = atRva<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress); descriptor->Name != 0;
         ++descriptor) {
        const char* dll = atRva<const char>(module, descriptor->Name);
        // Two parallel arrays: once the module is loaded, the slots hold function addresses, so
        // the names have to come from the original thunks.
        auto* names = atRva<IMAGE_THUNK_DATA64>(module, descriptor->OriginalFirstThunk ? descriptor->OriginalFirstThunk
                                                                                       : descriptor->FirstThunk);
        auto* slots = atRva<IMAGE_THUNK_DATA64>(module, descriptor->FirstThunk);
        // A visit with null name and slot announces each DLL before its imports. gameModuleImports
        // opens a new entry on it, and patchImport must skip it.
        visit(dll, nullptr, nullptr);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal)) {
                visit(dll, "#ordinal", &slots->u1.Function);
                continue;
            }
            const auto* byName = atRva<IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(names->u1.AddressOfData));
            visit(dll, reinterpret_cast<const char*>(byName->Name), &slots->u1.Function);
        }
    }
}

bool patchImport(HMODULE module, const char* dllName, const char* importName, void* replacement) {
    bool patched = false;
    forEachImport(module, [&](const char* dll, const char* name, ULONGLONG* slot) {
        // DLL names are compared without regard to case, import names exactly.
        if (name == nullptr || lstrcmpiA(dll, dllName) != 0 || std::strcmp(name, importName) != 0) return;
        DWORD oldProtection;
        // The loader may leave the import slots read-only, so a plain write could fault. The page
        // is opened for the write and then gets its old protection back.
        VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &oldProtection);
        *slot = reinterpret_cast<ULONGLONG>(replacement);
        VirtualProtect(slot, sizeof *slot, oldProtection, &oldProtection);
        patched = true;
    });
    return patched;
}

}  // namespace

World& gameWorld() {
    return *hostDoubleWorld();
}

// Only the world is renewed. A registered script and its fiber belong to the double, so the next
// gameTick resumes the script where it waited.
void gameResetWorld() {
    worldReset(gameWorld());
}

void gameTick(int count) {
    for (int i = 0; i < count; ++i) hostDoubleTick();
}

std::wstring gameProgramFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    // The + 1 keeps the separator: "C:\t\game.exe" gives "C:\t\". With no separator, npos + 1
    // wraps to 0 and the folder is empty.
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

HINSTANCE__* gameLoadModule(const std::wstring& path) {
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) return nullptr;
    // DllMain has already registered the script by now, but scriptMain first runs at a gameTick,
    // so the patch is in place before the first key is read.
    if (!patchImport(module, "USER32.dll", "GetAsyncKeyState", reinterpret_cast<void*>(standInGetAsyncKeyState))) {
        FreeLibrary(module);
        return nullptr;
    }
    return module;
}

bool gameUnloadModule(HINSTANCE__* module) {
    return FreeLibrary(module) != 0;
}

std::vector<ModuleImports> gameModuleImports(HINSTANCE__* module) {
    std::vector<ModuleImports> tables;
    forEachImport(module, [&](const char* dll, const char* name, ULONGLONG*) {
        if (name == nullptr)
            tables.push_back({dll, {}});
        else
            tables.back().names.push_back(name);
    });
    return tables;
}

std::vector<std::string> gameModuleExportNames(HINSTANCE__* module) {
    std::vector<std::string> names;
    const IMAGE_DATA_DIRECTORY& exports = directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (exports.VirtualAddress == 0) return names;
    const auto* table = atRva<IMAGE_EXPORT_DIRECTORY>(module, exports.VirtualAddress);
    const auto* nameRvas = atRva<DWORD>(module, table->AddressOfNames);
    // The name table is an array of RVAs, each leading to a string. Functions exported by ordinal
    // alone have no entry in it.
    for (DWORD i = 0; i < table->NumberOfNames; ++i) names.push_back(atRva<const char>(module, nameRvas[i]));
    return names;
}
