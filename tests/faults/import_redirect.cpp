/*
 * Makes the executable's calls to chosen functions reach a replacement by overwriting entries in
 * its import table. Functions looked up at run time have no entry there, so the import of
 * GetProcAddress is itself redirected, to a wrapper that goes through a list of registered names.
 * Registration has to precede the program's lookup: an address already handed out stays as it was.
 */
#include "import_redirect.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

void* RedirectImport(const char* dll, const char* function, void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* imports = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); imports->Name;
         ++imports) {
        if (_stricmp(reinterpret_cast<const char*>(base + imports->Name), dll) != 0) continue;
        // The loader has overwritten the FirstThunk table with addresses, so names come from
        // OriginalFirstThunk; the two run in parallel.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imports->OriginalFirstThunk);
        auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imports->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++addresses) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
            DWORD protection;
            // The page may be read-only by now, and a plain write would fault.
            VirtualProtect(&addresses->u1.Function, sizeof(addresses->u1.Function), PAGE_READWRITE, &protection);
            void* original = reinterpret_cast<void*>(addresses->u1.Function);
            addresses->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&addresses->u1.Function, sizeof(addresses->u1.Function), protection, &protection);
            return original;
        }
    }
    return nullptr;
}

namespace {

struct Lookup {
    const char* function;
    void* replacement;
    void** found;
};

// In the order they were asked for; a few at most.
Lookup g_lookups[16];
std::size_t g_lookupCount = 0;
void* g_getProcAddress = nullptr;  // what the executable called before

FARPROC WINAPI RedirectingGetProcAddress(HMODULE module, LPCSTR name) {
    FARPROC found = reinterpret_cast<decltype(&GetProcAddress)>(g_getProcAddress)(module, name);
    // An ordinal is no string for strcmp to read; a failed lookup leaves *found untouched.
    if (!found || IS_INTRESOURCE(name)) return found;
    // No early exit, so that entries chain: with A then B registered for one name, A's found gets
    // the system's address, B's gets A, and the caller gets B.
    for (std::size_t i = 0; i < g_lookupCount; ++i) {
        if (std::strcmp(name, g_lookups[i].function) != 0) continue;
        *g_lookups[i].found = reinterpret_cast<void*>(found);
        found = reinterpret_cast<FARPROC>(g_lookups[i].replacement);
    }
    return found;
}

}  // namespace

void RedirectLookup(const char* function, void* replacement, void** found) {
    if (g_lookupCount == std::size(g_lookups)) std::abort();  // a test build with more than it was made for
    if (!g_getProcAddress)
        g_getProcAddress =
            RedirectImport("kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&RedirectingGetProcAddress));
    // Only the pointers are kept, so the name and found must outlive every later lookup.
    g_lookups[g_lookupCount++] = {function, replacement, found};
}
