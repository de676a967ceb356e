// Message maps: one static table per class binds window messages and command
// notifications to member handlers.
//
//   // in the class: static const MessageMapEntry messageEntries[];
//   //               static const MessageMap messageMap;
//   //               const MessageMap* GetMessageMap() const override { return &messageMap; }
//   const MessageMapEntry CMyDlg::messageEntries[] = {
//       OnMessage<&CMyDlg::OnPaint>(WM_PAINT),
//       OnCommand<&CMyDlg::OnBnClickedGo>(BN_CLICKED, IDC_BUTTON_GO),
//   };
//   const MessageMap CMyDlg::messageMap = {&CDialogEx::messageMap, messageEntries, std::size(messageEntries)};
//
// The entries are a static member so that they may name protected handlers.
// A handler takes no arguments and returns void, or returns a handle (for
// example HCURSOR for WM_QUERYDRAGICON) that becomes the message's result.
// Lookup walks the class's own table first, then its base's.
#pragma once

#include <windows.h>

#include <cstddef>
#include <type_traits>

class CCmdTarget;

struct MessageMapEntry {
    UINT message;  // WM_*
    UINT code;     // notification code for WM_COMMAND, otherwise 0
    UINT id;       // control or command ID for WM_COMMAND, otherwise 0
    LRESULT (*invoke)(CCmdTarget& target);
};

struct MessageMap {
    const MessageMap* base;
    const MessageMapEntry* entries;
    std::size_t count;

    // The entry for a message; for WM_COMMAND, code and id must match too.
    const MessageMapEntry* Find(UINT message, UINT code, UINT id) const;
};

namespace message_map_detail {

template <class Handler>
struct HandlerTraits;

template <class Class, class Result>
struct HandlerTraits<Result (Class::*)()> {
    using ClassType = Class;
    using ResultType = Result;
};

template <auto Handler>
LRESULT Invoke(CCmdTarget& target) {
    using Traits = HandlerTraits<decltype(Handler)>;
    auto& object = static_cast<typename Traits::ClassType&>(target);
    if constexpr (std::is_void_v<typename Traits::ResultType>) {
        (object.*Handler)();
        return 0;
    } else {
        return reinterpret_cast<LRESULT>((object.*Handler)());
    }
}

}  // namespace message_map_detail

template <auto Handler>
constexpr MessageMapEntry OnMessage(UINT message) {
    return {message, 0, 0, &message_map_detail::Invoke<Handler>};
}

template <auto Handler>
constexpr MessageMapEntry OnCommand(UINT code, UINT id) {
    return {WM_COMMAND, code, id, &message_map_detail::Invoke<Handler>};
}

// Base of every class that handles messages or commands.
class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    virtual const MessageMap* GetMessageMap() const { return nullptr; }

    // Runs the handler bound to the message, if any; returns whether there
    // was one, and its result in *result.
    bool RouteMessage(UINT message, UINT code, UINT id, LRESULT* result);
};
