/*
 * Reaches the card's driver through Win32 calls held in a table, which the caller can fill with
 * its own functions. The constructor loads the setup library and looks up four entry points;
 * listing uses them to turn an interface class GUID into device paths. A path goes to Open, whose
 * handle then serves Control, Read and Close. These four pass failures through Failed, which
 * leaves the error code for the caller.
 */
#include "platform/win32_device_system.h"

#include <cstdio>
#include <memory>

#include "platform/system_devices.h"

namespace orbentix::platform {

namespace {

HANDLE HandleOf(DeviceHandle handle) { return reinterpret_cast<HANDLE>(handle); }

template <class Fn>
Fn EntryPoint(const TWin32Calls& calls, HMODULE module, const char* name, const char* olderName = nullptr) {
    // The older name is tried only when the first is missing; null comes back when neither is
    // exported.
    FARPROC entry = calls.GetProcAddress(module, name);
    if (entry == nullptr && olderName != nullptr) entry = calls.GetProcAddress(module, olderName);
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(entry));
}

}  // namespace

TWin32Calls SystemWin32Calls() {
    return {::GetSystemDirectoryA, ::LoadLibraryA, ::GetProcAddress, ::FreeLibrary, ::CreateFileA,
            ::CloseHandle,         ::DeviceIoControl, ::ReadFile,    ::GetLastError};
}

bool ParseGuid(const std::string& text, GUID& guid) {
    unsigned long data1 = 0;
    unsigned data2 = 0, data3 = 0, bytes[8] = {};
    int length = 0;
    // 38 characters are 32 hex digits, 4 dashes and 2 braces. The %n is not among the 11 counted
    // conversions and is stored only once the closing brace has matched, so length stays 0 without
    // it. The guid is untouched on failure.
    if (text.size() != 38 ||
        std::sscanf(text.c_str(), "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%n", &data1, &data2, &data3, &bytes[0],
                    &bytes[1], &bytes[2], &bytes[3], &bytes[4], &bytes[5], &bytes[6], &bytes[7], &length) != 11 ||
        length != 38)
        return false;
    guid.Data1 = data1;
    guid.Data2 = static_cast<unsigned short>(data2);
    guid.Data3 = static_cast<unsigned short>(data3);
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<unsigned char>(bytes[i]);
    return true;
}

TWin32DeviceSystem::TWin32DeviceSystem(const TWin32Calls& calls) : calls_(calls) {
    char directory[1000];
    const UINT length = calls_.GetSystemDirectoryA(directory, sizeof directory);
    // For a buffer that is too small the call returns the size it needs, so a length at or above
    // the buffer's size means no usable path.
    if (length == 0 || length >= sizeof directory) return;
    // From the system directory only: a SETUPAPI.DLL beside the program is never loaded.
    HMODULE module = calls_.LoadLibraryA((std::string(directory) + SetupApiFile).c_str());
    if (module == nullptr) return;
    enumInterfaces_ = EntryPoint<EnumInterfacesFn>(calls_, module, EnumInterfacesName, EnumInterfacesOldName);
    destroyList_ = EntryPoint<DestroyListFn>(calls_, module, DestroyListName);
    getClassDevs_ = EntryPoint<GetClassDevsFn>(calls_, module, GetClassDevsName);
    interfaceDetail_ = EntryPoint<InterfaceDetailFn>(calls_, module, InterfaceDetailName, InterfaceDetailOldName);
    // All four or none: a partly resolved library is released again and setupApi_ is not set, so
    // the destructor does not free it a second time.
    if (enumInterfaces_ == nullptr || destroyList_ == nullptr || getClassDevs_ == nullptr || interfaceDetail_ == nullptr) {
        calls_.FreeLibrary(module);
        return;
    }
    setupApi_ = module;
}

TWin32DeviceSystem::~TWin32DeviceSystem() {
    if (setupApi_ != nullptr) calls_.FreeLibrary(setupApi_);
}

std::vector<std::string> TWin32DeviceSystem::ListInterfacePaths(const std::string& classGuid) {
    std::vector<std::string> paths;
    GUID guid;
    if (!HasSetupApi() || !ParseGuid(classGuid, guid)) return paths;
    // Only interfaces of devices present now are listed. The list must be given back with
    // destroyList_, so the loop below leaves by break and not by return.
    const HDEVINFO list = getClassDevs_(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE || list == nullptr) return paths;
    for (DWORD member = 0;; ++member) {
        // The records' size fields are those of this build's structures (28 and 5 bytes in a
        // 32-bit program, 32 and 8 in a 64-bit one): the system checks them.
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!enumInterfaces_(list, nullptr, &guid, member, &data)) break;
        DWORD size = 0;
        // Called without a buffer just to learn the size; its failure is expected and the result
        // is ignored.
        interfaceDetail_(list, &data, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
        const auto detailBytes = std::make_unique<unsigned char[]>(size);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(detailBytes.get());
        // The size of the fixed structure, not of the buffer, which is longer by the path's text.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (interfaceDetail_(list, &data, detail, size, nullptr, nullptr)) paths.emplace_back(detail->DevicePath);
    }
    destroyList_(list);
    return paths;
}

DeviceHandle TWin32DeviceSystem::Open(const std::string& path) {
    // Share mode 0 makes the open exclusive: another open of the device fails until this handle is
    // closed. Without the overlapped flag, Control and Read block until the request is done.
    const HANDLE handle =
        calls_.CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        Failed();
        return InvalidDeviceHandle;
    }
    return reinterpret_cast<DeviceHandle>(handle);
}

bool TWin32DeviceSystem::Close(DeviceHandle handle) { return calls_.CloseHandle(HandleOf(handle)) || Failed(); }

bool TWin32DeviceSystem::Control(DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                                 uint32_t outSize, uint32_t* bytesReturned) {
    DWORD returned = 0;
    const bool done = calls_.DeviceIoControl(HandleOf(handle), code, const_cast<void*>(in), inSize, out, outSize,
                                             &returned, nullptr);
    // Stored on failure as well, so the caller's count is set either way.
    if (bytesReturned != nullptr) *bytesReturned = returned;
    return done || Failed();
}

bool TWin32DeviceSystem::Read(DeviceHandle handle, void* buffer, uint32_t size, uint32_t* bytesRead) {
    DWORD read = 0;
    const bool done = calls_.ReadFile(HandleOf(handle), buffer, size, &read, nullptr);
    if (bytesRead != nullptr) *bytesRead = read;
    return done || Failed();
}

// Must run right after the failed call, before another call replaces the error. It copies the
// table's error into the thread's last error, and returns false so that callers can write "done ||
// Failed()".
bool TWin32DeviceSystem::Failed() {
    SetLastError(calls_.GetLastError());
    return false;
}

// Each call builds a separate instance, which loads the setup library for itself and frees it when
// the last owner lets go.
std::shared_ptr<DeviceSystem> SystemDeviceSystem() {
    return std::make_shared<TWin32DeviceSystem>(SystemWin32Calls());
}

}  // namespace orbentix::platform
