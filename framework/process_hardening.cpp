/*
 * Applies three process-wide settings in turn through kernel32 functions looked up at run time.
 * Only the first call's result is checked, to choose its fallback; after the others, start-up goes
 * on whatever they return.
 */
#include "process_hardening.h"

#include <windows.h>

#include "kernel_function.h"

namespace {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
using SetDllDirectoryFn = BOOL(WINAPI*)(LPCWSTR);
using HeapSetInformationFn = BOOL(WINAPI*)(HANDLE, HEAP_INFORMATION_CLASS, PVOID, SIZE_T);
using SetProcessDEPPolicyFn = BOOL(WINAPI*)(DWORD);

// PROCESS_DEP_ENABLE, which the headers give only to programs for Vista and
// later.
constexpr DWORD kProcessDepEnable = 0x00000001;

}  // namespace

void HardenProcess() {
    const auto setDefaultDllDirectories = KernelFunction<SetDefaultDllDirectoriesFn>("SetDefaultDllDirectories");
    if (!setDefaultDllDirectories || !setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        if (const auto setDllDirectory = KernelFunction<SetDllDirectoryFn>("SetDllDirectoryW")) setDllDirectory(L"");
    }
    // This option covers every heap of the process and carries no data, hence the null handle and
    // zero size.
    if (const auto heapSetInformation = KernelFunction<HeapSetInformationFn>("HeapSetInformation"))
        heapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
    if (const auto setProcessDepPolicy = KernelFunction<SetProcessDEPPolicyFn>("SetProcessDEPPolicy"))
        setProcessDepPolicy(kProcessDepEnable);
}
