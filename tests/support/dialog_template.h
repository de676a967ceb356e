// A dialog template (DLGTEMPLATEEX) written into memory, for the tests that
// make a hidden dialog of their own from a template they state: the header
// with its font, then each control, in the words the system reads.
//   DialogTemplate t(exStyle, style, controls, cx, cy, L"title", points, L"face");
//   t.Control(style, x, y, cx, cy, id, kStaticClass);
//   CreateDialogIndirectParamW(..., t.Bytes(), ...);
#pragma once

#include <windows.h>

#include <initializer_list>
#include <vector>

// The system's control classes by their atoms.
constexpr WORD kButtonClass = 0x0080, kStaticClass = 0x0082, kComboBoxClass = 0x0085;

class DialogTemplate {
public:
    DialogTemplate(DWORD exStyle, DWORD style, int controls, short cx, short cy, const wchar_t* title, WORD points,
                   const wchar_t* face) {
        Word(1);       // version
        Word(0xFFFF);  // signature: DLGTEMPLATEEX
        DWord(0);      // help ID
        DWord(exStyle);
        DWord(style);
        Word(static_cast<unsigned>(controls));
        for (const int v : {0, 0, int{cx}, int{cy}}) Word(static_cast<unsigned>(v));
        Word(0);  // no menu
        Word(0);  // the dialog class
        Text(title);
        Word(points);
        Word(0);       // weight
        Word(0x0100);  // not italic; character set 1, DEFAULT_CHARSET
        Text(face);
    }

    // A control without a text, of a system class, visible.
    void Control(DWORD style, short x, short y, short cx, short cy, int id, WORD classAtom) {
        if (m_words.size() % 2) Word(0);  // each item on a DWORD boundary
        DWord(0);                         // help ID
        DWord(0);                         // extended style
        DWord(style | WS_CHILD | WS_VISIBLE);
        for (const short v : {x, y, cx, cy}) Word(static_cast<unsigned>(v));
        DWord(static_cast<DWORD>(id));
        Word(0xFFFF);  // a system class by its atom
        Word(classAtom);
        Text(L"");
        Word(0);  // no creation data
    }

    LPCDLGTEMPLATEW Bytes() const { return reinterpret_cast<LPCDLGTEMPLATEW>(m_words.data()); }

private:
    void Word(unsigned value) { m_words.push_back(static_cast<WORD>(value)); }
    void DWord(DWORD value) {
        Word(LOWORD(value));
        Word(HIWORD(value));
    }
    void Text(const wchar_t* value) {
        while (*value) Word(*value++);
        Word(0);
    }

    std::vector<WORD> m_words;
};
