// Records the program's calls to the system whose arguments a test cannot
// see from another process: the start-up hardening, the script's start and
// the loading of the shell's DLL for it, the help, the restart registration,
// the common controls, the icons, the stack protector's guard; and every
// call that waits (sleeps, waits for objects, message loops, message boxes,
// the dialog's return, with the error it left where it made no dialog) and
// the program's end, so that a test sees what
// happens between the script's start and the end. Every call is passed on
// unchanged, except WinHelpW: there is no help file, and the help viewer
// would stay open after the program.
#include "call_recording.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "call_record.h"
#include "framework/stack_protector.h"
#include "import_redirect.h"
#include "resources/resource.h"

namespace {

using RegisterApplicationRestartFn = HRESULT(WINAPI*)(PCWSTR, DWORD);
using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
using SetDllDirectoryFn = BOOL(WINAPI*)(LPCWSTR);
using HeapSetInformationFn = BOOL(WINAPI*)(HANDLE, HEAP_INFORMATION_CLASS, PVOID, SIZE_T);
using SetProcessDEPPolicyFn = BOOL(WINAPI*)(DWORD);

// Open only between StartCallRecording and RecordEnd. Null means that nothing is written: Record
// then returns at once, while the replaced functions still pass their calls on.
std::FILE* g_record = nullptr;

// What each redirected import called before.
void* g_initCommonControlsEx = nullptr;
void* g_loadLibraryEx = nullptr;
// What GetProcAddress found for each function the program looks up.
void* g_registerApplicationRestart = nullptr;
void* g_setDefaultDllDirectories = nullptr;
void* g_setDllDirectory = nullptr;
void* g_heapSetInformation = nullptr;
void* g_setProcessDepPolicy = nullptr;
void* g_dialogBoxParam = nullptr;
// The dialog procedure the program handed to DialogBoxParamW, which RecordingDialogProc calls for
// each message. There is one slot, so it holds the procedure of the dialog started last.
DLGPROC g_programDialogProc = nullptr;
void* g_sendMessage = nullptr;
void* g_drawIcon = nullptr;
void* g_shellExecute = nullptr;
void* g_sleep = nullptr;
void* g_sleepEx = nullptr;
void* g_waitForSingleObject = nullptr;
void* g_waitForSingleObjectEx = nullptr;
void* g_waitForMultipleObjects = nullptr;
void* g_waitForMultipleObjectsEx = nullptr;
void* g_msgWaitForMultipleObjects = nullptr;
void* g_msgWaitForMultipleObjectsEx = nullptr;
void* g_getMessage = nullptr;
void* g_peekMessage = nullptr;
void* g_waitMessage = nullptr;
void* g_messageBox = nullptr;
void* g_exit = nullptr;
void* g_quickExit = nullptr;
void* g_exitProcess = nullptr;

// Turns a stored address back into a callable function. The type must match the real function
// exactly, calling convention included: in a 32-bit build a WINAPI function pops its own
// arguments, so a wrong type would corrupt the stack. Callers use decltype of the declared
// function where the headers have one, and the aliases at the top for functions looked up at run
// time.
template <class Function>
Function Original(void* address) {
    return reinterpret_cast<Function>(address);
}

// Writes one line per call. The newline is joined to the text first, so that each line goes out in
// a single fputs.
void Record(const std::string& line) {
    if (!g_record) return;  // the program has ended
    std::fputs((line + "\n").c_str(), g_record);
    std::fflush(g_record);  // on disk before the program may end
}

// The last line: whatever runs after it, the program is ending.
void RecordEnd(const char* call, UINT code) {
    // The end line has to be written before the file is closed, as in "ExitProcess 0".
    Record(std::string(call) + " " + std::to_string(code));
    std::fclose(g_record);
    // The C runtime's exit still runs atexit handlers and static destructors after this point.
    // Their calls can reach the recording functions again, and the null keeps Record from writing
    // to a closed file.
    g_record = nullptr;
}

// Gives the text as UTF-8 in quotes, so that a null pointer (null) and an empty string ("") stay
// apart in the record.
std::string Quoted(LPCWSTR text) {
    if (!text) return "null";
    // With length -1 the size counts the terminating zero: L"open" gives 5, and the string below
    // gets 4 characters. A failed conversion gives 0 and ends as an empty pair of quotes.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    // The full size is passed, so the terminating zero lands on the string's own terminator. With
    // size 0 this call only measures again and writes nothing.
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    return "\"" + utf8 + "\"";
}

std::string Handle(const void* handle) { return HandleText(handle); }

// For handles and pointers that may well be null, such as the window filter of GetMessageW. Null
// is written as the same word that Quoted uses.
std::string Pointer(const void* pointer) { return pointer ? Handle(pointer) : "null"; }

// A device context is known by the window it paints.
std::string DcText(HDC dc) { return "dc:" + Handle(WindowFromDC(dc)); }

// The value is signed and as wide as a pointer. An INFINITE timeout therefore reads 4294967295 in
// a 64-bit build but -1 in a 32-bit one, where the DWORD wraps on conversion to INT_PTR.
std::string Decimal(INT_PTR value) { return std::to_string(static_cast<long long>(value)); }

// Lets a dialog procedure's numeric answer be written in the same form as other handles, so that
// an icon returned there can be compared with the IconOfResource line.
std::string HandleResult(INT_PTR value) { return Handle(reinterpret_cast<void*>(value)); }

// The buffer holds the longest case: "0x", 16 digits and the terminating zero make 19 of its 24
// characters.
std::string Hex(std::uintptr_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// One row of a message table. The function pointers are plain ones, so the lambdas in the tables
// must not capture anything.
struct RecordedMessage {
    UINT message;
    const char* call;
    // May be null, in which case MessageLine stops after the window.
    std::string (*arguments)(WPARAM, LPARAM);
    // Must be set in kAnsweredMessages, because RecordingDialogProc calls it without a check. The
    // rows of kSentMessages leave it null, as RecordingSendMessage never reads it.
    std::string (*result)(INT_PTR);  // for answered messages
};

// Messages the program sends, recorded with their arguments.
const RecordedMessage kSentMessages[] = {
    {WM_SETICON, "SendMessageW(WM_SETICON)",
     [](WPARAM which, LPARAM icon) {
         // The first number tells which icon is set: 0 is ICON_SMALL and 1 is ICON_BIG.
         return Decimal(static_cast<INT_PTR>(which)) + " " + Handle(reinterpret_cast<void*>(icon));
     },
     nullptr},
    {WM_ICONERASEBKGND, "SendMessageW(WM_ICONERASEBKGND)",
     [](WPARAM dc, LPARAM) { return DcText(reinterpret_cast<HDC>(dc)); }, nullptr},
};

// Messages the program's dialog procedure answers, recorded with its answer.
const RecordedMessage kAnsweredMessages[] = {
    {WM_QUERYDRAGICON, "DialogProc(WM_QUERYDRAGICON)", nullptr, &HandleResult},
};

// Returns the row for a message, or null when the message is not to be recorded. The array's
// length is deduced, so a table can grow without a count to update.
template <std::size_t N>
const RecordedMessage* Find(const RecordedMessage (&table)[N], UINT message) {
    for (const RecordedMessage& entry : table) {
        if (entry.message == message) return &entry;
    }
    return nullptr;
}

// Builds the part that sent and answered messages share: the call's name, the window, then the
// arguments if the row describes them. RecordingDialogProc appends the answer itself.
std::string MessageLine(const RecordedMessage& entry, HWND window, WPARAM wParam, LPARAM lParam) {
    std::string line = std::string(entry.call) + " " + Handle(window);
    if (entry.arguments) line += " " + entry.arguments(wParam, lParam);
    return line;
}

BOOL WINAPI RecordingInitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    // Reads the structure before passing it on, so init must not be null. The size comes first and
    // is 8 for two DWORDs; with ICC_STANDARD_CLASSES the line reads "InitCommonControlsEx 8
    // 16384".
    Record("InitCommonControlsEx " + Decimal(init->dwSize) + " " + Decimal(init->dwICC));
    return Original<decltype(&InitCommonControlsEx)>(g_initCommonControlsEx)(init);
}

HRESULT WINAPI RecordingRegisterApplicationRestart(PCWSTR commandLine, DWORD flags) {
    Record("RegisterApplicationRestart " + Quoted(commandLine) + " " + Decimal(flags));
    return Original<RegisterApplicationRestartFn>(g_registerApplicationRestart)(commandLine, flags);
}

BOOL WINAPI RecordingSetDefaultDllDirectories(DWORD flags) {
    Record("SetDefaultDllDirectories " + Decimal(flags));
    return Original<SetDefaultDllDirectoriesFn>(g_setDefaultDllDirectories)(flags);
}

BOOL WINAPI RecordingSetDllDirectory(LPCWSTR path) {
    // Null and empty mean different things to this function: null restores the default search
    // order, while an empty string takes the current directory out of it. Quoted keeps the two
    // apart.
    Record("SetDllDirectoryW " + Quoted(path));
    return Original<SetDllDirectoryFn>(g_setDllDirectory)(path);
}

BOOL WINAPI RecordingHeapSetInformation(HANDLE heap, HEAP_INFORMATION_CLASS kind, PVOID information, SIZE_T length) {
    // The heap and the information may both be null. Turning on termination on corruption (kind 1)
    // that way gives "HeapSetInformation null 1 null 0".
    Record("HeapSetInformation " + Pointer(heap) + " " + Decimal(kind) + " " + Pointer(information) + " " +
           Decimal(static_cast<INT_PTR>(length)));
    return Original<HeapSetInformationFn>(g_heapSetInformation)(heap, kind, information, length);
}

BOOL WINAPI RecordingSetProcessDepPolicy(DWORD flags) {
    Record("SetProcessDEPPolicy " + Decimal(flags));
    return Original<SetProcessDEPPolicyFn>(g_setProcessDepPolicy)(flags);
}

HMODULE WINAPI RecordingLoadLibraryEx(LPCWSTR file, HANDLE reserved, DWORD flags) {
    Record("LoadLibraryExW " + Quoted(file) + " " + Pointer(reserved) + " " + Decimal(flags));
    return Original<decltype(&LoadLibraryExW)>(g_loadLibraryEx)(file, reserved, flags);
}

HINSTANCE WINAPI RecordingShellExecute(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                                       INT show) {
    // Written before the call, so the line marks when the start was asked for, not whether it
    // worked. The result goes back to the program unrecorded.
    Record("ShellExecuteW " + Handle(owner) + " " + Quoted(verb) + " " + Quoted(file) + " " + Quoted(parameters) + " " +
           Quoted(directory) + " " + Decimal(show));
    return Original<decltype(&ShellExecuteW)>(g_shellExecute)(owner, verb, file, parameters, directory, show);
}

// Describes a function reached through GetProcAddress. It has no import of its own to redirect, so
// the lookup has to hand out the recording function instead.
struct LookedUpFunction {
    const char* name;
    void* recording;
    void** found;  // what GetProcAddress found, which the recording one calls
};

// The functions the program looks up at run time: as Windows XP lacks some,
// and the shell's, whose DLL it loads for the hand-over alone.
const LookedUpFunction kLookedUpFunctions[] = {
    {"SetDefaultDllDirectories", reinterpret_cast<void*>(&RecordingSetDefaultDllDirectories),
     &g_setDefaultDllDirectories},
    {"SetDllDirectoryW", reinterpret_cast<void*>(&RecordingSetDllDirectory), &g_setDllDirectory},
    {"HeapSetInformation", reinterpret_cast<void*>(&RecordingHeapSetInformation), &g_heapSetInformation},
    {"SetProcessDEPPolicy", reinterpret_cast<void*>(&RecordingSetProcessDepPolicy), &g_setProcessDepPolicy},
    {"RegisterApplicationRestart", reinterpret_cast<void*>(&RecordingRegisterApplicationRestart),
     &g_registerApplicationRestart},
    {"ShellExecuteW", reinterpret_cast<void*>(&RecordingShellExecute), &g_shellExecute},
};

// Stands in for the program's dialog procedure for as long as the dialog lives.
INT_PTR CALLBACK RecordingDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // The program answers first, because the answer is part of the line. Calls it makes while
    // handling the message therefore appear in the record before the message itself.
    const INT_PTR result = g_programDialogProc(dialog, message, wParam, lParam);
    if (const RecordedMessage* entry = Find(kAnsweredMessages, message))
        Record(MessageLine(*entry, dialog, wParam, lParam) + " -> " + entry->result(result));
    return result;
}

INT_PTR WINAPI RecordingDialogBoxParam(HINSTANCE instance, LPCWSTR dialogTemplate, HWND parent, DLGPROC proc,
                                       LPARAM param) {
    // The template is either a name or a small resource number in the place of a pointer. A number
    // must not be read as text, as there is no memory behind it.
    const std::string name = IS_INTRESOURCE(dialogTemplate)
                                 ? Decimal(static_cast<INT_PTR>(reinterpret_cast<ULONG_PTR>(dialogTemplate)))
                                 : Quoted(dialogTemplate);
    Record("DialogBoxParamW " + name + " " + Handle(parent));
    // Has to be set before the dialog is made: messages such as WM_INITDIALOG arrive while
    // DialogBoxParamW is still running, and RecordingDialogProc calls through this pointer without
    // a check.
    g_programDialogProc = proc;
    const INT_PTR result = Original<decltype(&DialogBoxParamW)>(g_dialogBoxParam)(instance, dialogTemplate, parent,
                                                                                  &RecordingDialogProc, param);
    // Its message loop ran until now; where it made no dialog, the error it
    // left says why, and it stays the program's to read.
    const DWORD error = GetLastError();
    // The error is added only for -1. A dialog ended with 1 gives "DialogBoxParamW(returned) 1",
    // and a template that is not found gives "DialogBoxParamW(returned) -1 error 1814".
    Record("DialogBoxParamW(returned) " + Decimal(result) + (result == -1 ? " error " + std::to_string(error) : ""));
    // Writing the record can change the thread's last error, so the value saved right after the
    // dialog is put back.
    SetLastError(error);
    return result;
}

LRESULT WINAPI RecordingSendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Only messages listed in kSentMessages leave a line; the others go straight through. The line
    // is written before the message is sent, so it comes ahead of whatever the receiver does.
    if (const RecordedMessage* entry = Find(kSentMessages, message))
        Record(MessageLine(*entry, window, wParam, lParam));
    return Original<decltype(&SendMessageW)>(g_sendMessage)(window, message, wParam, lParam);
}

BOOL WINAPI RecordingDrawIcon(HDC dc, int x, int y, HICON icon) {
    Record("DrawIcon " + DcText(dc) + " " + Decimal(x) + " " + Decimal(y) + " " + Handle(icon));
    return Original<decltype(&DrawIcon)>(g_drawIcon)(dc, x, y, icon);
}

BOOL WINAPI RecordingWinHelp(HWND owner, LPCWSTR helpFile, UINT command, ULONG_PTR data) {
    Record("WinHelpW " + Handle(owner) + " " + Quoted(helpFile) + " " + Decimal(command) + " " +
           Decimal(static_cast<INT_PTR>(data)));
    // TRUE is what WinHelpW returns on success, so the program carries on as if help had opened.
    return TRUE;
}

// The calls that wait, each with the arguments that say for how long.

void WINAPI RecordingSleep(DWORD milliseconds) {
    // As in the other waiting calls, the line is written before the wait, so the record shows what
    // the program is waiting in even if the wait never ends.
    Record("Sleep " + Decimal(milliseconds));
    Original<decltype(&Sleep)>(g_sleep)(milliseconds);
}

DWORD WINAPI RecordingSleepEx(DWORD milliseconds, BOOL alertable) {
    Record("SleepEx " + Decimal(milliseconds) + " " + Decimal(alertable));
    return Original<decltype(&SleepEx)>(g_sleepEx)(milliseconds, alertable);
}

DWORD WINAPI RecordingWaitForSingleObject(HANDLE object, DWORD milliseconds) {
    // The object itself is left out; only the time limit is recorded.
    Record("WaitForSingleObject " + Decimal(milliseconds));
    return Original<decltype(&WaitForSingleObject)>(g_waitForSingleObject)(object, milliseconds);
}

DWORD WINAPI RecordingWaitForSingleObjectEx(HANDLE object, DWORD milliseconds, BOOL alertable) {
    Record("WaitForSingleObjectEx " + Decimal(milliseconds) + " " + Decimal(alertable));
    return Original<decltype(&WaitForSingleObjectEx)>(g_waitForSingleObjectEx)(object, milliseconds, alertable);
}

DWORD WINAPI RecordingWaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL all, DWORD milliseconds) {
    Record("WaitForMultipleObjects " + Decimal(count) + " " + Decimal(all) + " " + Decimal(milliseconds));
    return Original<decltype(&WaitForMultipleObjects)>(g_waitForMultipleObjects)(count, objects, all, milliseconds);
}

DWORD WINAPI RecordingWaitForMultipleObjectsEx(DWORD count, const HANDLE* objects, BOOL all, DWORD milliseconds,
                                               BOOL alertable) {
    Record("WaitForMultipleObjectsEx " + Decimal(count) + " " + Decimal(all) + " " + Decimal(milliseconds) + " " +
           Decimal(alertable));
    return Original<decltype(&WaitForMultipleObjectsEx)>(g_waitForMultipleObjectsEx)(count, objects, all, milliseconds,
                                                                                     alertable);
}

DWORD WINAPI RecordingMsgWaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL all, DWORD milliseconds,
                                                DWORD wakeMask) {
    Record("MsgWaitForMultipleObjects " + Decimal(count) + " " + Decimal(all) + " " + Decimal(milliseconds));
    return Original<decltype(&MsgWaitForMultipleObjects)>(g_msgWaitForMultipleObjects)(count, objects, all,
                                                                                       milliseconds, wakeMask);
}

DWORD WINAPI RecordingMsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* objects, DWORD milliseconds,
                                                  DWORD wakeMask, DWORD flags) {
    // This form has no parameter for waiting on all objects. That choice and the alertable one are
    // bits of the flags, so 3 means both MWMO_WAITALL and MWMO_ALERTABLE.
    Record("MsgWaitForMultipleObjectsEx " + Decimal(count) + " " + Decimal(milliseconds) + " " + Decimal(flags));
    return Original<decltype(&MsgWaitForMultipleObjectsEx)>(g_msgWaitForMultipleObjectsEx)(count, objects, milliseconds,
                                                                                           wakeMask, flags);
}

BOOL WINAPI RecordingGetMessage(LPMSG message, HWND window, UINT first, UINT last) {
    // One line for each call, so a message loop leaves one per message it fetches. A null window,
    // the usual case in such a loop, means any window of the thread.
    Record("GetMessageW " + Pointer(window));
    return Original<decltype(&GetMessageW)>(g_getMessage)(message, window, first, last);
}

BOOL WINAPI RecordingPeekMessage(LPMSG message, HWND window, UINT first, UINT last, UINT remove) {
    // PeekMessageW returns without waiting for a message, so a loop that polls shows up as
    // repeated lines. The last number holds the removal flags, with 1 for PM_REMOVE.
    Record("PeekMessageW " + Pointer(window) + " " + Decimal(remove));
    return Original<decltype(&PeekMessageW)>(g_peekMessage)(message, window, first, last, remove);
}

BOOL WINAPI RecordingWaitMessage() {
    Record("WaitMessage");
    return Original<decltype(&WaitMessage)>(g_waitMessage)();
}

// The box waits for the user; its texts, which span lines, are not recorded.
int WINAPI RecordingMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    // The type combines buttons and icon in one number: MB_OKCANCEL (1) with MB_ICONWARNING (48)
    // reads 49.
    Record("MessageBoxW " + Handle(owner) + " " + Decimal(type));
    return Original<decltype(&MessageBoxW)>(g_messageBox)(owner, text, caption, type);
}

// The ends of the program.

// The C runtime's exit and _exit: recorded, then called with the code.
[[noreturn]] void EndThroughRuntime(const char* call, void* runtimeExit, int code) {
    // A negative code is recorded unsigned, the way Windows reports it: exit(-1) gives "exit
    // 4294967295".
    RecordEnd(call, static_cast<UINT>(code));
    // No WINAPI in this type, as the C runtime's functions use the C calling convention.
    Original<void (*)(int)>(runtimeExit)(code);
    // The pointer's type does not say that the call never returns, so the compiler is told here,
    // as [[noreturn]] requires.
    __builtin_unreachable();
}

[[noreturn]] void RecordingExit(int code) { EndThroughRuntime("exit", g_exit, code); }

// Unlike exit, _exit skips the atexit handlers and does not flush open streams. The record is
// complete all the same, because RecordEnd has closed it by then.
[[noreturn]] void RecordingQuickExit(int code) { EndThroughRuntime("_exit", g_quickExit, code); }

[[noreturn]] void WINAPI RecordingExitProcess(UINT code) {
    RecordEnd("ExitProcess", code);
    Original<decltype(&ExitProcess)>(g_exitProcess)(code);
    __builtin_unreachable();
}

// Describes a function the program reaches through its import table. The original may be null when
// the replacement never passes the call on, as with WinHelpW.
struct Redirect {
    const char* dll;
    const char* function;
    void* replacement;
    void** original;
};

// Each replacement must have the signature and calling convention of the function it is listed
// for, as the casts to void* hide any mismatch from the compiler.
const Redirect kRedirects[] = {
    {"comctl32.dll", "InitCommonControlsEx", reinterpret_cast<void*>(&RecordingInitCommonControlsEx),
     &g_initCommonControlsEx},
    {"kernel32.dll", "LoadLibraryExW", reinterpret_cast<void*>(&RecordingLoadLibraryEx), &g_loadLibraryEx},
    {"user32.dll", "DialogBoxParamW", reinterpret_cast<void*>(&RecordingDialogBoxParam), &g_dialogBoxParam},
    {"user32.dll", "SendMessageW", reinterpret_cast<void*>(&RecordingSendMessage), &g_sendMessage},
    {"user32.dll", "DrawIcon", reinterpret_cast<void*>(&RecordingDrawIcon), &g_drawIcon},
    {"user32.dll", "WinHelpW", reinterpret_cast<void*>(&RecordingWinHelp), nullptr},
    // Each of these only where the program imports it.
    {"kernel32.dll", "Sleep", reinterpret_cast<void*>(&RecordingSleep), &g_sleep},
    {"kernel32.dll", "SleepEx", reinterpret_cast<void*>(&RecordingSleepEx), &g_sleepEx},
    {"kernel32.dll", "WaitForSingleObject", reinterpret_cast<void*>(&RecordingWaitForSingleObject),
     &g_waitForSingleObject},
    {"kernel32.dll", "WaitForSingleObjectEx", reinterpret_cast<void*>(&RecordingWaitForSingleObjectEx),
     &g_waitForSingleObjectEx},
    {"kernel32.dll", "WaitForMultipleObjects", reinterpret_cast<void*>(&RecordingWaitForMultipleObjects),
     &g_waitForMultipleObjects},
    {"kernel32.dll", "WaitForMultipleObjectsEx", reinterpret_cast<void*>(&RecordingWaitForMultipleObjectsEx),
     &g_waitForMultipleObjectsEx},
    {"user32.dll", "MsgWaitForMultipleObjects", reinterpret_cast<void*>(&RecordingMsgWaitForMultipleObjects),
     &g_msgWaitForMultipleObjects},
    {"user32.dll", "MsgWaitForMultipleObjectsEx", reinterpret_cast<void*>(&RecordingMsgWaitForMultipleObjectsEx),
     &g_msgWaitForMultipleObjectsEx},
    {"user32.dll", "GetMessageW", reinterpret_cast<void*>(&RecordingGetMessage), &g_getMessage},
    {"user32.dll", "PeekMessageW", reinterpret_cast<void*>(&RecordingPeekMessage), &g_peekMessage},
    {"user32.dll", "WaitMessage", reinterpret_cast<void*>(&RecordingWaitMessage), &g_waitMessage},
    {"user32.dll", "MessageBoxW", reinterpret_cast<void*>(&RecordingMessageBox), &g_messageBox},
    {"msvcrt.dll", "exit", reinterpret_cast<void*>(&RecordingExit), &g_exit},
    {"msvcrt.dll", "_exit", reinterpret_cast<void*>(&RecordingQuickExit), &g_quickExit},
    {"kernel32.dll", "ExitProcess", reinterpret_cast<void*>(&RecordingExitProcess), &g_exitProcess},
};

}  // namespace

// Recording is switched on by an environment variable that names the file to write. Without it
// nothing is redirected and the program runs as usual. It has to run before the calls that are to
// be seen.
void StartCallRecording() {
    wchar_t path[MAX_PATH * 4] = L"";
    const DWORD length = GetEnvironmentVariableW(kRecordCallsVariable, path, MAX_PATH * 4);
    // 0 means that the variable is unset or empty. When the path does not fit, the function
    // returns the size it needs, terminating zero included: the buffer has 1040 characters, so a
    // path of 1039 is accepted and one of 1040 returns 1041.
    if (length == 0 || length >= MAX_PATH * 4) return;
    // Binary mode keeps each line end a single "\n", and an older record at the same path is
    // replaced.
    g_record = _wfopen(path, L"wb");
    // The replacements go in only once the file is open, which RecordEnd relies on when it closes
    // it.
    if (!g_record) return;

    // The icon the program should show; LoadIconW hands out one shared
    // handle per resource and size.
    Record("IconOfResource " + Decimal(IDR_MAINFRAME) + " " +
           Handle(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))));
    // Drawn at the entry, before anything recorded here.
    Record("StackGuard " + Hex(__stack_chk_guard));

    // The two lines above are written first, so they head the record before any redirected call
    // can add its own.
    for (const Redirect& r : kRedirects) {
        void* original = RedirectImport(r.dll, r.function, r.replacement);
        // The slot is filled after the import has been redirected, so the program must not call
        // these functions from another thread meanwhile.
        if (r.original) *r.original = original;
    }
    // Here the slot's address is handed over instead of being filled from a return value, because
    // the real function is known only once the program looks it up.
    for (const LookedUpFunction& f : kLookedUpFunctions) RedirectLookup(f.name, f.recording, f.found);
}
