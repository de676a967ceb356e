/*
 * Converts text between UTF-8 and UTF-16, makes a program's raw output readable, and prepares it
 * for XML or the console. PrintedText decides line by line whether bytes are UTF-8 already;
 * XmlEscaped turns to it for text that is not, and Narrow makes UTF-8 again of what passed through
 * UTF-16.
 */
#include "text.h"

#include <windows.h>

#include <cstdio>

std::wstring Widen(const std::string& utf8) {
    // The length is passed, so no terminator is counted and an embedded NUL survives; empty text
    // gives size 0 and an empty result.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

namespace {

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c < 0xE000; }

bool IsUtf8(const std::string& bytes) {
    // The call returns 0 both for invalid bytes and for a length of 0, so empty text is let
    // through first.
    return bytes.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                                static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

}  // namespace

std::string Narrow(const std::wstring& text) {
    // Replaced here, not left to the system: not every version of it does.
    std::wstring wide = text;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // ++i steps over the second half of a valid pair: D83D DE00 stays as it is, while D83D
        // before an 'a' becomes FFFD.
        if (IsHighSurrogate(wide[i]) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1]))
            ++i;
        else if (IsHighSurrogate(wide[i]) || IsLowSurrogate(wide[i]))
            wide[i] = 0xFFFD;
    }
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

std::string PrintedText(const std::string& bytes) {
    std::string text;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        // The newline stays with its line: "ok\n\xb4\xed\n" splits into bytes 0 to 2 and 3 to 5,
        // and the second piece alone goes through the code page.
        end = end == std::string::npos ? bytes.size() : end + 1;
        const std::string line = bytes.substr(at, end - at);
        if (IsUtf8(line)) {
            text += line;
        } else {
            const int size = MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
            std::wstring wide(static_cast<std::size_t>(size), L'\0');
            MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()), wide.data(), size);
            text += Narrow(wide);
        }
        at = end;
    }
    return text;
}

std::string XmlEscaped(const std::string& text) {
    const std::wstring wide = Widen(IsUtf8(text) ? text : PrintedText(text));
    std::wstring escaped;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const wchar_t c = wide[i];
        switch (c) {
            case L'&': escaped += L"&amp;"; break;
            case L'<': escaped += L"&lt;"; break;
            case L'>': escaped += L"&gt;"; break;
            case L'"': escaped += L"&quot;"; break;
            // An XML parser reads a raw newline in an attribute as a space; the reference keeps
            // it. Dropping \r makes one line break of CRLF.
            case L'\n': escaped += L"&#x0A;"; break;
            case L'\r': break;
            default:
                // XML 1.0 has no other control characters, nor U+FFFE and U+FFFF.
                if ((c >= 0x20 && c != 0xFFFE && c != 0xFFFF) || c == L'\t') escaped += c;
        }
    }
    return Narrow(escaped);
}

std::string LastLines(const std::string& text, int count) {
    if (text.empty()) return text;  // a program that crashed before its first line
    std::size_t at = text.size();
    while (count-- > 0 && at > 0) {
        // Each step searches before the newline found last: in "a\nb\nc" with count 2, at goes
        // from 5 to 3 to 1, and the text from index 2 is returned.
        at = text.rfind('\n', at - 1);
        if (at == std::string::npos) return text;
    }
    return text.substr(at + 1);
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", seconds);
    return text;
}

void Print(const std::string& utf8) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0, written = 0;
    // GetConsoleMode fails for a file or pipe, which tells the two kinds of output apart.
    if (GetConsoleMode(out, &mode)) {
        const std::wstring wide = Widen(utf8);
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    }
}
