/*
 * Packs the control table into an in-memory dialog template and has the system create the dialog
 * from it while the exe's manifest is the thread's active context.
 */
#include "template_dialog.h"

#include <iterator>

#include "dialog_template.h"

namespace {

// FALSE leaves each message to the dialog manager's default handling.
INT_PTR CALLBACK IgnoreEveryMessage(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// kControls as a DLGTEMPLATEEX in memory, hidden, its controls without texts.
DialogTemplate TemplateBytes() {
    DialogTemplate bytes(kTemplateExStyle, kTemplateStyle, static_cast<int>(std::size(kControls)), kTemplateWidth,
                         kTemplateHeight, L"Quellis", kTemplateFontPoints, kTemplateFont);
    for (const Control& c : kControls)
        bytes.Control(c.style, c.x, c.y, c.cx, c.cy, c.id,
                      c.kind == Kind::Button   ? kButtonClass
                      : c.kind == Kind::Static ? kStaticClass
                                               : kComboBoxClass);
    return bytes;
}

}  // namespace

TemplateDialog::TemplateDialog(const std::filesystem::path& exe) {
    ACTCTXW context{};
    context.cbSize = sizeof(context);
    // Without this flag the resource name set below would be ignored.
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    const std::wstring source = exe.wstring();
    context.lpSource = source.c_str();
    context.lpResourceName = MAKEINTRESOURCEW(1);
    actCtx_ = CreateActCtxW(&context);
    ULONG_PTR cookie = 0;
    // If no context could be made, cookie stays 0 and the dialog is created under whatever context
    // was already active.
    if (actCtx_ != INVALID_HANDLE_VALUE) ActivateActCtx(actCtx_, &cookie);
    const DialogTemplate bytes = TemplateBytes();
    dialog_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), bytes.Bytes(), nullptr, &IgnoreEveryMessage, 0);
    // Ends only the activation; the destructor releases the handle, after the window is destroyed.
    if (cookie) DeactivateActCtx(0, cookie);
}
