// Linked only into the fault-injection build of Quellis.exe, which the
// end-to-end tests start. Before the program runs, it redirects some of the
// program's imports, as set by environment variables:
//
//   QUELLIS_FAIL_WRITE=N         the Nth WriteFile call stores nothing
//                                (reports success with 0 bytes written)
//   QUELLIS_FAIL_READ=N[:K]      the file seems to end at the Nth ReadFile
//                                call: it reads only K bytes (0 by default;
//                                a negative K: all but -K of those asked),
//                                and every later call finds the end
//                                (reports success with 0 bytes read)
//   QUELLIS_SHORT_READ=N:K       the Nth ReadFile call reads only K bytes (as
//                                above), and later calls read as asked, as
//                                from a network drive
//   QUELLIS_FAIL_MALLOC_AT=B     every malloc of B bytes or more fails
//   QUELLIS_FAIL_ALLOCATION=N    the Nth allocation (malloc, calloc or
//                                realloc) the program makes after Install is
//                                first pressed fails; every other one
//                                succeeds
//   QUELLIS_FAIL_ALLOCATIONS_FROM=N  memory runs short for as long as a
//                                shortage lasts: from the Nth allocation after
//                                Install is first pressed, every allocation
//                                fails until the message box that reports it
//                                is closed; every later one succeeds
//   QUELLIS_FAIL_ALLOCATIONS_AFTER_READ=N  the same, counted from the
//                                ReadFile call that QUELLIS_FAIL_READ cuts
//                                short: a shortage that starts while a file
//                                error is being reported
//   QUELLIS_FAIL_SHELL_EXECUTE=N the first N ShellExecuteW calls fail with
//                                "file not found" and start nothing
//   QUELLIS_NO_SHELL=WHAT        the shell cannot be had when Install hands
//                                over: DLL, shell32.dll does not load (as
//                                where it is missing or damaged); FUNCTION,
//                                it loads but has no ShellExecuteW
//   QUELLIS_HIDE_LOOKUPS=NAMES   GetProcAddress finds none of kernel32's
//                                functions named (separated by commas), or
//                                none of kernel32's at all for *, as on
//                                Windows versions that lack them
//   QUELLIS_SMASH_STACK=N        pressing Install runs a function compiled
//                                with the stack protector, as the program's
//                                are, that writes N bytes into its buffer of
//                                8, and then goes on as the press would
//   QUELLIS_LOAD_BY_NAME=DLL     the program loads DLL by its bare name as the
//                                dialog is created, after the start-up
//                                hardening, as system code that loads a DLL
//                                by name does (a planted DLL's control)
//   QUELLIS_LOAD_BY_NAME_IN_STATIC_INIT=DLL  a static initialiser loads DLL
//                                by its bare name just before those of
//                                default priority, the program's and the
//                                runtime's, run: after the start-up
//                                hardening, which comes before every such
//                                initialiser
//   QUELLIS_FAIL_DIALOG=N        DialogBoxParamW makes no dialog and fails as
//                                the system does when it cannot make one:
//                                it returns -1, leaving N as the last error
//                                (1407: a control's window class is not
//                                registered)
//   QUELLIS_LOSE_CONTROL=ID      GetDlgItem finds no control of that ID, as
//                                in a dialog template that lacks it
//   QUELLIS_CAPTION=ID:TEXT      every text the program sets on the control
//                                of that ID (SetWindowTextW) is TEXT instead,
//                                as a translation longer than the template's
//                                room would be: the layout has to grow it
//   QUELLIS_RECORD_CALLS=FILE    calls to the system are written to FILE
//                                (call_recording.cpp)
//
// The program itself is the shipped one; nothing in it knows about this.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

#include "call_recording.h"
#include "import_redirect.h"
#include "resources/resource.h"

namespace {

using WriteFileFn = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using ReadFileFn = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using DialogBoxParamFn = INT_PTR(WINAPI*)(HINSTANCE, LPCWSTR, HWND, DLGPROC, LPARAM);
using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
using GetProcAddressFn = FARPROC(WINAPI*)(HMODULE, LPCSTR);
using GetDlgItemFn = HWND(WINAPI*)(HWND, int);
using LoadLibraryExFn = HMODULE(WINAPI*)(LPCWSTR, HANDLE, DWORD);
using SetWindowTextFn = BOOL(WINAPI*)(HWND, LPCWSTR);

WriteFileFn g_realWriteFile = nullptr;
ReadFileFn g_realReadFile = nullptr;

// A ReadFile call that reads fewer bytes than asked.
struct ShortRead {
    long at = 0;           // the call's number, from 1; 0: none
    long bytes = 0;        // how many it reads; negative: all but -bytes of those asked
    bool thenEnd = false;  // whether every later call finds the end of the file
};
ShortRead g_shortRead;
long g_reads = 0;
bool g_endReached = false;
MallocFn g_realMalloc = nullptr;
CallocFn g_realCalloc = nullptr;
ReallocFn g_realRealloc = nullptr;
DialogBoxParamFn g_realDialogBoxParam = nullptr;
DLGPROC g_programDialogProc = nullptr;
bool g_installPressed = false;
long g_failAllocation = 0;  // 0: never
long g_allocations = 0;     // since Install was first pressed

int g_lostControl = 0;  // 0: none
GetDlgItemFn g_realGetDlgItem = nullptr;
int g_captionControl = 0;  // QUELLIS_CAPTION's ID; 0: none
wchar_t g_caption[256] = L"";
SetWindowTextFn g_realSetWindowText = nullptr;
DWORD g_failDialog = 0;                // the error DialogBoxParamW leaves; 0: it does not fail
long g_smashBytes = 0;                 // 0: none
wchar_t g_loadByName[MAX_PATH] = L"";  // empty: none

// QUELLIS_FAIL_ALLOCATIONS_FROM or _AFTER_READ: memory that runs short at one
// allocation and stays short until a message box has been closed.
struct Shortage {
    long from = 0;           // the allocation at which it starts, counted from its event; 0: never
    bool afterRead = false;  // the event: the read cut short, or else Install pressed
    bool counting = false;   // whether the event has happened
    long allocations = 0;    // since the event
    bool over = false;       // a box has been closed: memory is back for good
};
Shortage g_shortage;
MessageBoxFn g_realMessageBox = nullptr;
ShellExecuteFn g_realShellExecute = nullptr;
long g_failShellExecutes = 0;
long g_failWrite = 0;       // 0: never
size_t g_failMallocAt = 0;  // 0: never
long g_writes = 0;
GetProcAddressFn g_realGetProcAddress = nullptr;
char g_hiddenLookups[1024] = "";  // "*", or the names as ",A,B,"
LoadLibraryExFn g_realLoadLibraryEx = nullptr;
GetProcAddressFn g_shellLessNextGetProcAddress = nullptr;

BOOL WINAPI FaultyWriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
    if (++g_writes == g_failWrite) {
        if (written) *written = 0;
        return TRUE;
    }
    return g_realWriteFile(file, buffer, count, written, overlapped);
}

// How many of the bytes asked the short read reads.
DWORD ShortCount(DWORD asked) {
    if (g_shortRead.bytes >= 0) return std::min(asked, static_cast<DWORD>(g_shortRead.bytes));
    const auto missing = static_cast<DWORD>(-g_shortRead.bytes);
    return asked > missing ? asked - missing : 0;
}

BOOL WINAPI FaultyReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) {
    if (g_endReached) {
        if (read) *read = 0;
        return TRUE;
    }
    if (++g_reads != g_shortRead.at) return g_realReadFile(file, buffer, count, read, overlapped);
    g_endReached = g_shortRead.thenEnd;
    if (g_shortage.afterRead) g_shortage.counting = true;
    return g_realReadFile(file, buffer, ShortCount(count), read, overlapped);
}

// Counts the allocations made once Install has been pressed; true for the
// one that is to fail.
bool SingleAllocationFails() { return g_installPressed && ++g_allocations == g_failAllocation; }

// Counts the allocations made since the shortage's event; true from the one
// at which it starts until it is over.
bool InShortage() {
    if (!g_shortage.counting || g_shortage.over) return false;
    return ++g_shortage.allocations >= g_shortage.from;
}

bool AllocationFails() {
    const bool single = SingleAllocationFails();
    return InShortage() || single;
}

void* FaultyMalloc(size_t size) {
    if (g_failMallocAt != 0 && size >= g_failMallocAt) return nullptr;
    if (AllocationFails()) return nullptr;
    return g_realMalloc(size);
}

void* FaultyCalloc(size_t count, size_t size) { return AllocationFails() ? nullptr : g_realCalloc(count, size); }

void* FaultyRealloc(void* block, size_t size) { return AllocationFails() ? nullptr : g_realRealloc(block, size); }

// Overruns its buffer by bytes - 8: its frame's copy of the guard is the
// first thing above the buffer, and the protector finds it changed on return.
__attribute__((noinline)) void SmashTheStack(long bytes) {
    char buffer[8];
    volatile char* const at = buffer;  // written as the program would write it, byte by byte
    for (long i = 0; i < bytes; ++i) at[i] = 'x';
}

INT_PTR CALLBACK InstallWatchingDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_BUTTON_INSTALL && HIWORD(wParam) == BN_CLICKED) {
        g_installPressed = true;
        if (g_shortage.from && !g_shortage.afterRead) g_shortage.counting = true;
        if (g_smashBytes) SmashTheStack(g_smashBytes);
    }
    return g_programDialogProc(dialog, message, wParam, lParam);
}

INT_PTR WINAPI InstallWatchingDialogBoxParam(HINSTANCE instance, LPCWSTR dialogTemplate, HWND parent, DLGPROC proc,
                                             LPARAM param) {
    if (g_loadByName[0]) LoadLibraryW(g_loadByName);
    g_programDialogProc = proc;
    return g_realDialogBoxParam(instance, dialogTemplate, parent, &InstallWatchingDialogProc, param);
}

HWND WINAPI ControlLosingGetDlgItem(HWND dialog, int id) {
    if (id == g_lostControl) {
        SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
        return nullptr;
    }
    return g_realGetDlgItem(dialog, id);
}

BOOL WINAPI CaptionReplacingSetWindowText(HWND window, LPCWSTR text) {
    return g_realSetWindowText(window, GetDlgCtrlID(window) == g_captionControl ? g_caption : text);
}

INT_PTR WINAPI FailingDialogBoxParam(HINSTANCE, LPCWSTR, HWND, DLGPROC, LPARAM) {
    SetLastError(g_failDialog);
    return -1;
}

// Memory is back once the box that reports a shortage has been closed.
int WINAPI ShortageEndingMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    const int result = g_realMessageBox(owner, text, caption, type);
    if (g_shortage.counting) g_shortage.over = true;
    return result;
}

HINSTANCE WINAPI FaultyShellExecute(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                                    INT show) {
    if (g_failShellExecutes > 0) {
        --g_failShellExecutes;
        return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(SE_ERR_FNF));
    }
    return g_realShellExecute(owner, verb, file, parameters, directory, show);
}

// Whether QUELLIS_HIDE_LOOKUPS hides the function of that name in module.
bool Hidden(HMODULE module, LPCSTR name) {
    if (IS_INTRESOURCE(name) || module != GetModuleHandleW(L"kernel32.dll")) return false;
    if (std::strcmp(g_hiddenLookups, "*") == 0) return true;
    return std::strstr(g_hiddenLookups, ("," + std::string(name) + ",").c_str()) != nullptr;
}

FARPROC WINAPI HidingGetProcAddress(HMODULE module, LPCSTR name) {
    if (!Hidden(module, name)) return g_realGetProcAddress(module, name);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

// Whether path names shell32.dll, in whatever folder.
bool IsTheShell(LPCWSTR path) {
    const wchar_t* name = wcsrchr(path, L'\\');
    return _wcsicmp(name ? name + 1 : path, L"shell32.dll") == 0;
}

HMODULE WINAPI ShellLessLoadLibraryEx(LPCWSTR file, HANDLE reserved, DWORD flags) {
    if (file && IsTheShell(file)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return g_realLoadLibraryEx(file, reserved, flags);
}

FARPROC WINAPI ShellLessGetProcAddress(HMODULE module, LPCSTR name) {
    if (!IS_INTRESOURCE(name) && std::strcmp(name, "ShellExecuteW") == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return g_shellLessNextGetProcAddress(module, name);
}

long NumberFromEnvironment(const wchar_t* name) {
    wchar_t value[32] = L"";
    if (!GetEnvironmentVariableW(name, value, 32)) return 0;
    return wcstol(value, nullptr, 10);
}

// "N" or "N:K" from QUELLIS_FAIL_READ or QUELLIS_SHORT_READ.
ShortRead ShortReadFromEnvironment(const wchar_t* name, bool thenEnd) {
    wchar_t value[32] = L"";
    if (!GetEnvironmentVariableW(name, value, 32)) return {};
    wchar_t* rest = nullptr;
    ShortRead shortRead;
    shortRead.at = wcstol(value, &rest, 10);
    if (*rest == L':') shortRead.bytes = wcstol(rest + 1, nullptr, 10);
    shortRead.thenEnd = thenEnd;
    return shortRead;
}

struct InstallFaults {
    InstallFaults() {
        g_failWrite = NumberFromEnvironment(L"QUELLIS_FAIL_WRITE");
        g_failMallocAt = static_cast<size_t>(NumberFromEnvironment(L"QUELLIS_FAIL_MALLOC_AT"));
        if (g_failWrite)
            g_realWriteFile = reinterpret_cast<WriteFileFn>(
                RedirectImport("kernel32.dll", "WriteFile", reinterpret_cast<void*>(&FaultyWriteFile)));
        g_shortRead = ShortReadFromEnvironment(L"QUELLIS_FAIL_READ", true);
        if (!g_shortRead.at) g_shortRead = ShortReadFromEnvironment(L"QUELLIS_SHORT_READ", false);
        if (g_shortRead.at)
            g_realReadFile = reinterpret_cast<ReadFileFn>(
                RedirectImport("kernel32.dll", "ReadFile", reinterpret_cast<void*>(&FaultyReadFile)));
        g_failShellExecutes = NumberFromEnvironment(L"QUELLIS_FAIL_SHELL_EXECUTE");
        // The program looks the shell's function up when it hands over.
        if (g_failShellExecutes)
            RedirectLookup("ShellExecuteW", reinterpret_cast<void*>(&FaultyShellExecute),
                           reinterpret_cast<void**>(&g_realShellExecute));
        g_failAllocation = NumberFromEnvironment(L"QUELLIS_FAIL_ALLOCATION");
        g_shortage.from = NumberFromEnvironment(L"QUELLIS_FAIL_ALLOCATIONS_FROM");
        if (!g_shortage.from && g_shortRead.at) {
            g_shortage.from = NumberFromEnvironment(L"QUELLIS_FAIL_ALLOCATIONS_AFTER_READ");
            g_shortage.afterRead = g_shortage.from != 0;
        }
        const bool countsAllocations = g_failAllocation || g_shortage.from;
        g_smashBytes = NumberFromEnvironment(L"QUELLIS_SMASH_STACK");
        GetEnvironmentVariableW(L"QUELLIS_LOAD_BY_NAME", g_loadByName, MAX_PATH);
        if (g_failMallocAt || countsAllocations)
            g_realMalloc = reinterpret_cast<MallocFn>(
                RedirectImport("msvcrt.dll", "malloc", reinterpret_cast<void*>(&FaultyMalloc)));
        if (g_shortage.from)
            g_realMessageBox = reinterpret_cast<MessageBoxFn>(
                RedirectImport("user32.dll", "MessageBoxW", reinterpret_cast<void*>(&ShortageEndingMessageBox)));
        if (countsAllocations) {
            // Each only where the program imports it.
            g_realCalloc = reinterpret_cast<CallocFn>(
                RedirectImport("msvcrt.dll", "calloc", reinterpret_cast<void*>(&FaultyCalloc)));
            g_realRealloc = reinterpret_cast<ReallocFn>(
                RedirectImport("msvcrt.dll", "realloc", reinterpret_cast<void*>(&FaultyRealloc)));
        }
        if (countsAllocations || g_smashBytes || g_loadByName[0])
            g_realDialogBoxParam = reinterpret_cast<DialogBoxParamFn>(RedirectImport(
                "user32.dll", "DialogBoxParamW", reinterpret_cast<void*>(&InstallWatchingDialogBoxParam)));
        g_lostControl = static_cast<int>(NumberFromEnvironment(L"QUELLIS_LOSE_CONTROL"));
        if (g_lostControl)
            g_realGetDlgItem = reinterpret_cast<GetDlgItemFn>(
                RedirectImport("user32.dll", "GetDlgItem", reinterpret_cast<void*>(&ControlLosingGetDlgItem)));
        wchar_t caption[32 + sizeof(g_caption) / sizeof(wchar_t)] = L"";
        const DWORD captionLength = GetEnvironmentVariableW(L"QUELLIS_CAPTION", caption, std::size(caption));
        wchar_t* captionText = nullptr;
        if (captionLength > 0 && captionLength < std::size(caption))
            g_captionControl = static_cast<int>(wcstol(caption, &captionText, 10));
        if (g_captionControl && *captionText == L':') {
            wcsncpy(g_caption, captionText + 1, std::size(g_caption) - 1);
            g_realSetWindowText = reinterpret_cast<SetWindowTextFn>(RedirectImport(
                "user32.dll", "SetWindowTextW", reinterpret_cast<void*>(&CaptionReplacingSetWindowText)));
        }
        g_failDialog = static_cast<DWORD>(NumberFromEnvironment(L"QUELLIS_FAIL_DIALOG"));
        if (g_failDialog)
            RedirectImport("user32.dll", "DialogBoxParamW", reinterpret_cast<void*>(&FailingDialogBoxParam));
        char hidden[sizeof(g_hiddenLookups) - 2] = "";
        const DWORD length = GetEnvironmentVariableA("QUELLIS_HIDE_LOOKUPS", hidden, sizeof(hidden));
        if (length > 0 && length < sizeof(hidden)) {
            const char* format = std::strcmp(hidden, "*") == 0 ? "%s" : ",%s,";
            std::snprintf(g_hiddenLookups, sizeof(g_hiddenLookups), format, hidden);
            g_realGetProcAddress = reinterpret_cast<GetProcAddressFn>(
                RedirectImport("kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&HidingGetProcAddress)));
        }
        wchar_t noShell[16] = L"";
        GetEnvironmentVariableW(L"QUELLIS_NO_SHELL", noShell, 16);
        if (std::wcscmp(noShell, L"DLL") == 0)
            g_realLoadLibraryEx = reinterpret_cast<LoadLibraryExFn>(
                RedirectImport("kernel32.dll", "LoadLibraryExW", reinterpret_cast<void*>(&ShellLessLoadLibraryEx)));
        if (std::wcscmp(noShell, L"FUNCTION") == 0)
            g_shellLessNextGetProcAddress = reinterpret_cast<GetProcAddressFn>(
                RedirectImport("kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&ShellLessGetProcAddress)));
        // Last, so that the record shows the calls as the program makes them.
        StartCallRecording();
    }
};
// Before the program's start-up hardening (app_main.cpp), so that the record
// shows it; the data above needs no initialiser of its own.
InstallFaults g_installFaults __attribute__((init_priority(101)));

// A priority of its own, the last before the default one: it runs after
// every initialiser given a priority (those run from the lowest number up,
// wherever their objects stand in the link) and before every initialiser of
// default priority, so it loads the DLL before any of those could. The
// hardening must have come before it.
__attribute__((constructor(65534))) void LoadByNameBeforeTheDefaultPriority() {
    wchar_t dll[MAX_PATH] = L"";
    const DWORD length = GetEnvironmentVariableW(L"QUELLIS_LOAD_BY_NAME_IN_STATIC_INIT", dll, MAX_PATH);
    if (length > 0 && length < MAX_PATH) LoadLibraryW(dll);
}

}  // namespace
