#include "template_dialog.h"

#include <vector>

namespace {

INT_PTR CALLBACK IgnoreEveryMessage(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// kControls as a DLGTEMPLATEEX in memory, hidden, its controls without texts.
std::vector<WORD> TemplateBytes() {
    std::vector<WORD> bytes;
    const auto word = [&](unsigned value) { bytes.push_back(static_cast<WORD>(value)); };
    const auto dword = [&](DWORD value) {
        word(LOWORD(value));
        word(HIWORD(value));
    };
    const auto text = [&](const wchar_t* value) {
        while (*value) word(*value++);
        word(0);
    };
    word(1);       // version
    word(0xFFFF);  // signature
    dword(0);      // help ID
    dword(kTemplateExStyle);
    dword(kTemplateStyle);
    word(std::size(kControls));
    for (const int v : {0, 0, int{kTemplateWidth}, int{kTemplateHeight}}) word(static_cast<unsigned>(v));
    word(0);  // no menu
    word(0);  // the dialog class
    text(L"Quellis");
    word(kTemplateFontPoints);
    word(0);       // weight
    word(0x0100);  // not italic; character set 1, DEFAULT_CHARSET
    text(kTemplateFont);
    for (const Control& c : kControls) {
        if (bytes.size() % 2) word(0);  // each item on a DWORD boundary
        dword(0);                       // help ID
        dword(0);                       // extended style
        dword(c.style | WS_CHILD | WS_VISIBLE);
        for (const short v : {c.x, c.y, c.cx, c.cy}) word(static_cast<unsigned>(v));
        dword(static_cast<DWORD>(c.id));
        word(0xFFFF);  // a system class by its atom
        word(c.kind == Kind::Button ? 0x0080 : c.kind == Kind::Static ? 0x0082 : 0x0085);
        text(L"");
        word(0);  // no creation data
    }
    return bytes;
}

}  // namespace

TemplateDialog::TemplateDialog(const std::filesystem::path& exe) {
    ACTCTXW context{};
    context.cbSize = sizeof(context);
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    const std::wstring source = exe.wstring();
    context.lpSource = source.c_str();
    context.lpResourceName = MAKEINTRESOURCEW(1);
    actCtx_ = CreateActCtxW(&context);
    ULONG_PTR cookie = 0;
    if (actCtx_ != INVALID_HANDLE_VALUE) ActivateActCtx(actCtx_, &cookie);
    const std::vector<WORD> bytes = TemplateBytes();
    dialog_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                         nullptr, &IgnoreEveryMessage, 0);
    if (cookie) DeactivateActCtx(0, cookie);
}
