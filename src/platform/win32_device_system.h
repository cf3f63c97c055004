#pragma once
// The card's kernel-mode driver on Windows: device interfaces listed through SETUPAPI (loaded at
// run time from the system directory), a device opened with CreateFileA, requests through
// DeviceIoControl, the stream through ReadFile, all synchronous. Every Win32 call goes through
// one table, so that a test can stand in for the operating system.

#include <windows.h>
#include <setupapi.h>

#include <string>
#include <vector>

#include "platform/device_system.h"

namespace orbentix::platform {

struct TWin32Calls {
    UINT(WINAPI* GetSystemDirectoryA)(LPSTR buffer, UINT size);
    HMODULE(WINAPI* LoadLibraryA)(LPCSTR file);
    FARPROC(WINAPI* GetProcAddress)(HMODULE module, LPCSTR name);
    BOOL(WINAPI* FreeLibrary)(HMODULE module);
    HANDLE(WINAPI* CreateFileA)(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE templateFile);
    BOOL(WINAPI* CloseHandle)(HANDLE handle);
    BOOL(WINAPI* DeviceIoControl)(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                  LPDWORD returned, LPOVERLAPPED overlapped);
    BOOL(WINAPI* ReadFile)(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped);
    DWORD(WINAPI* GetLastError)();
};

// The operating system's own functions.
TWin32Calls SystemWin32Calls();

// The SETUPAPI entry points the search needs, with the older names some systems give them.
inline constexpr const char* SetupApiFile = "\\SETUPAPI.DLL";
inline constexpr const char* EnumInterfacesName = "SetupDiEnumDeviceInterfaces";
inline constexpr const char* EnumInterfacesOldName = "SetupDiEnumInterfaceDevice";
inline constexpr const char* DestroyListName = "SetupDiDestroyDeviceInfoList";
inline constexpr const char* GetClassDevsName = "SetupDiGetClassDevsA";
inline constexpr const char* InterfaceDetailName = "SetupDiGetDeviceInterfaceDetailA";
inline constexpr const char* InterfaceDetailOldName = "SetupDiGetInterfaceDeviceDetailA";

class TWin32DeviceSystem final : public DeviceSystem {
public:
    explicit TWin32DeviceSystem(const TWin32Calls& calls);
    ~TWin32DeviceSystem() override;
    TWin32DeviceSystem(const TWin32DeviceSystem&) = delete;
    TWin32DeviceSystem& operator=(const TWin32DeviceSystem&) = delete;

    // False when SETUPAPI or one of its four entry points could not be had: no device is found.
    bool HasSetupApi() const { return setupApi_ != nullptr; }

    std::vector<std::string> ListInterfacePaths(const std::string& classGuid) override;
    DeviceHandle Open(const std::string& path) override;
    bool Close(DeviceHandle handle) override;
    bool Control(DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* bytesReturned) override;
    bool Read(DeviceHandle handle, void* buffer, uint32_t size, uint32_t* bytesRead) override;

private:
    // The failed call's error, as this thread's last error for the driver layer.
    bool Failed();

    using GetClassDevsFn = HDEVINFO(WINAPI*)(const GUID*, PCSTR, HWND, DWORD);
    using EnumInterfacesFn = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD, PSP_DEVICE_INTERFACE_DATA);
    using InterfaceDetailFn = BOOL(WINAPI*)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_A,
                                            DWORD, PDWORD, PSP_DEVINFO_DATA);
    using DestroyListFn = BOOL(WINAPI*)(HDEVINFO);

    TWin32Calls calls_;
    HMODULE setupApi_ = nullptr;
    GetClassDevsFn getClassDevs_ = nullptr;
    EnumInterfacesFn enumInterfaces_ = nullptr;
    InterfaceDetailFn interfaceDetail_ = nullptr;
    DestroyListFn destroyList_ = nullptr;
};

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" as a GUID; false for any other text.
bool ParseGuid(const std::string& text, GUID& guid);

}  // namespace orbentix::platform
