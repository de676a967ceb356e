// Linked only into the fault-injection build of Quellis.exe, which the
// end-to-end tests start. Before the program runs, it redirects two of the
// program's imports, as set by environment variables:
//
//   QUELLIS_FAIL_WRITE=N         the Nth WriteFile call stores nothing
//                                (reports success with 0 bytes written)
//   QUELLIS_FAIL_READ=N          the Nth ReadFile call finds the end of the
//                                file (reports success with 0 bytes read)
//   QUELLIS_FAIL_MALLOC_AT=B     every malloc of B bytes or more fails
//   QUELLIS_FAIL_SHELL_EXECUTE=N the first N ShellExecuteW calls fail with
//                                "file not found" and start nothing
//
// The program itself is the shipped one; nothing in it knows about this.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>

namespace {

using WriteFileFn = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using ReadFileFn = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using MallocFn = void* (*)(size_t);
using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

WriteFileFn g_realWriteFile = nullptr;
ReadFileFn g_realReadFile = nullptr;
long g_failRead = 0;  // 0: never
long g_reads = 0;
MallocFn g_realMalloc = nullptr;
ShellExecuteFn g_realShellExecute = nullptr;
long g_failShellExecutes = 0;
long g_failWrite = 0;      // 0: never
size_t g_failMallocAt = 0;  // 0: never
long g_writes = 0;

BOOL WINAPI FaultyWriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
    if (++g_writes == g_failWrite) {
        if (written) *written = 0;
        return TRUE;
    }
    return g_realWriteFile(file, buffer, count, written, overlapped);
}

BOOL WINAPI FaultyReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) {
    if (++g_reads == g_failRead) {
        if (read) *read = 0;
        return TRUE;
    }
    return g_realReadFile(file, buffer, count, read, overlapped);
}

void* FaultyMalloc(size_t size) {
    if (g_failMallocAt != 0 && size >= g_failMallocAt) return nullptr;
    return g_realMalloc(size);
}

HINSTANCE WINAPI FaultyShellExecute(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                                    INT show) {
    if (g_failShellExecutes > 0) {
        --g_failShellExecutes;
        return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(SE_ERR_FNF));
    }
    return g_realShellExecute(owner, verb, file, parameters, directory, show);
}

// Replaces the address the executable calls for dll!function; returns the
// original one, or null when the executable does not import it.
void* RedirectImport(const char* dll, const char* function, void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* imports = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); imports->Name;
         ++imports) {
        if (_stricmp(reinterpret_cast<const char*>(base + imports->Name), dll) != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imports->OriginalFirstThunk);
        auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imports->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++addresses) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
            DWORD protection;
            VirtualProtect(&addresses->u1.Function, sizeof(addresses->u1.Function), PAGE_READWRITE, &protection);
            void* original = reinterpret_cast<void*>(addresses->u1.Function);
            addresses->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&addresses->u1.Function, sizeof(addresses->u1.Function), protection, &protection);
            return original;
        }
    }
    return nullptr;
}

long NumberFromEnvironment(const wchar_t* name) {
    wchar_t value[32] = L"";
    if (!GetEnvironmentVariableW(name, value, 32)) return 0;
    return wcstol(value, nullptr, 10);
}

struct InstallFaults {
    InstallFaults() {
        g_failWrite = NumberFromEnvironment(L"QUELLIS_FAIL_WRITE");
        g_failMallocAt = static_cast<size_t>(NumberFromEnvironment(L"QUELLIS_FAIL_MALLOC_AT"));
        if (g_failWrite)
            g_realWriteFile = reinterpret_cast<WriteFileFn>(
                RedirectImport("kernel32.dll", "WriteFile", reinterpret_cast<void*>(&FaultyWriteFile)));
        g_failRead = NumberFromEnvironment(L"QUELLIS_FAIL_READ");
        if (g_failRead)
            g_realReadFile = reinterpret_cast<ReadFileFn>(
                RedirectImport("kernel32.dll", "ReadFile", reinterpret_cast<void*>(&FaultyReadFile)));
        g_failShellExecutes = NumberFromEnvironment(L"QUELLIS_FAIL_SHELL_EXECUTE");
        if (g_failShellExecutes)
            g_realShellExecute = reinterpret_cast<ShellExecuteFn>(
                RedirectImport("shell32.dll", "ShellExecuteW", reinterpret_cast<void*>(&FaultyShellExecute)));
        if (g_failMallocAt)
            g_realMalloc =
                reinterpret_cast<MallocFn>(RedirectImport("msvcrt.dll", "malloc", reinterpret_cast<void*>(&FaultyMalloc)));
    }
} g_installFaults;

}  // namespace
