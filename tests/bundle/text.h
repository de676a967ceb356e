// Text for the runner: UTF-8 and UTF-16, what a test program printed read as
// text whatever its bytes, XML escaping, and the console's output.
#pragma once

#include <string>

std::wstring Widen(const std::string& utf8);
// UTF-16 as UTF-8, a lone surrogate replaced (U+FFFD).
std::string Narrow(const std::wstring& wide);
// Each line as UTF-8 where it is that, otherwise in the machine's ANSI code
// page (a system message on a Chinese PC is in GBK).
std::string PrintedText(const std::string& bytes);
// For an XML attribute or element: well-formed UTF-8 with nothing XML 1.0
// forbids. Escape a text here once, where it goes into the XML.
std::string XmlEscaped(const std::string& text);
// The last count lines of a text.
std::string LastLines(const std::string& text, int count);
std::string Seconds(double seconds);
// To the console in its own wide characters, or as UTF-8 to a file or pipe.
void Print(const std::string& utf8);
