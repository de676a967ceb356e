#include "app.h"

#include <ntsecapi.h>

#include <iterator>

#include "kernel_function.h"

namespace {

CWinApp* g_pApp = nullptr;

std::wstring ModulePath(HINSTANCE instance) {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(instance, path, static_cast<DWORD>(std::size(path)));
    return std::wstring(path, length < std::size(path) ? length : 0);
}

// The file name without path and extension.
std::wstring BaseNameOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    return name;
}

std::wstring WithExtension(const std::wstring& path, const wchar_t* extension) {
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::size_t dot = path.find_last_of(L'.');
    const bool hasExtension = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
    return (hasExtension ? path.substr(0, dot) : path) + extension;
}

void AppendHex(std::wstring& text, unsigned long value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += L"0123456789ABCDEF"[(value >> shift) & 0xF];
}

// A fresh GUID as COM writes it ("{01234567-89AB-CDEF-0123-456789ABCDEF}"),
// random (version 4) as CoCreateGuid makes one, but from 16 bytes of
// RtlGenRandom: COM, which CoCreateGuid would load at start (ole32, combase,
// rpcrt4), is not needed for it. Empty if no random bytes came.
std::wstring NewGuidText() {
    GUID guid;
    if (!RtlGenRandom(&guid, sizeof(guid))) return L"";
    guid.Data3 = static_cast<unsigned short>((guid.Data3 & 0x0FFF) | 0x4000);
    guid.Data4[0] = static_cast<unsigned char>((guid.Data4[0] & 0x3F) | 0x80);
    std::wstring text = L"{";
    AppendHex(text, guid.Data1, 8);
    text += L'-';
    AppendHex(text, guid.Data2, 4);
    text += L'-';
    AppendHex(text, guid.Data3, 4);
    text += L'-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2) text += L'-';
        AppendHex(text, guid.Data4[i], 2);
    }
    return text + L"}";
}

}  // namespace

CWinApp::CWinApp(LPCWSTR appName) {
    if (appName) m_strAppName = appName;
    g_pApp = this;
}

CWinApp::~CWinApp() {
    if (g_pApp == this) g_pApp = nullptr;
}

void CWinApp::InitFramework(HINSTANCE instance, LPWSTR cmdLine) {
    // At a thread's first throw the runtime allocates what every throw needs
    // (the thread's record of exceptions in flight, the unwinder's sorted
    // tables) and ends the program when it cannot. One thrown now, while
    // memory is there, keeps that from the first real throw, which may be a
    // shortage's.
    try {
        throw 0;
    } catch (int) {
    }
    m_hInstance = instance;
    m_lpCmdLine = cmdLine;
    const std::wstring modulePath = ModulePath(instance);
    if (m_strAppName.empty()) m_strAppName = BaseNameOf(modulePath);
    m_strHelpFilePath = WithExtension(modulePath, L".HLP");
}

BOOL CWinApp::InitInstance() {
    if (m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART) RegisterWithRestartManager();
    return TRUE;
}

void CWinApp::RegisterWithRestartManager() {
    using RegisterApplicationRestartFn = HRESULT(WINAPI*)(PCWSTR, DWORD);
    const auto registerRestart = KernelFunction<RegisterApplicationRestartFn>("RegisterApplicationRestart");
    if (!registerRestart) return;  // Windows XP
    std::wstring commandLine = m_lpCmdLine ? m_lpCmdLine : L"";
    commandLine += L" /RestartByRestartManager:" + NewGuidText();
    registerRestart(commandLine.c_str(), 0);
}

int CWinApp::ExitInstance() { return m_nExitCode; }

int CWinApp::Run() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return ExitInstance();
}

void CWinApp::SetRegistryKey(LPCWSTR registryKey) { m_strRegistryKey = registryKey; }

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    return ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nIDResource));
}

void CWinApp::OnHelp() {
    const HWND owner = m_pMainWnd ? m_pMainWnd->GetSafeHwnd() : nullptr;
    const DWORD context = HID_BASE_RESOURCE + (m_pMainWnd ? m_pMainWnd->m_nIDHelp : 0);
    ::WinHelpW(owner, m_strHelpFilePath.c_str(), HELP_CONTEXT, context);
}

CWinApp* AfxGetApp() { return g_pApp; }

HINSTANCE AfxGetResourceHandle() {
    return g_pApp && g_pApp->m_hInstance ? g_pApp->m_hInstance : GetModuleHandleW(nullptr);
}

LPCWSTR AfxGetAppName() { return g_pApp ? g_pApp->m_strAppName.c_str() : L""; }
