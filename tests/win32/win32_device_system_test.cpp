// The card's Windows driver backend against a stand-in operating system: its Win32 calls are
// routed to the simulated driver, so the library finds, opens, identifies and streams cards
// through SETUPAPI, CreateFileA, DeviceIoControl and ReadFile exactly as it would on a real
// system, and every call the backend makes is seen here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <map>
#include <string>
#include <vector>

#include "driver/adapter.h"
#include "level1/level1.h"
#include "library/library_state.h"
#include "platform/device_system.h"
#include "platform/win32_device_system.h"
#include "protocol/driver_requests.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

// What the stand-in answers and what it saw; one test at a time.
struct TStandIn {
    // The simulator behind the calls. Replacing standIn with a new TStandIn drops it, so it has to
    // be set again after each reset.
    std::shared_ptr<sim::SimDriver> devices;
    std::vector<std::string> missingEntryPoints;  // GetProcAddress answers none for these
    bool listFails = false;
    uint32_t failNextControlWith = 0;             // a DeviceIoControl that fails with this error
    std::vector<std::string> calls;               // "LoadLibraryA C:\...", "GetProcAddress name", ...
    std::vector<std::string> opened;              // CreateFileA's paths
    struct TControl {
        // The sizes are recorded as the backend passed them, while the input bytes are copied,
        // since the caller's buffer may be gone when a test looks at them.
        DWORD code, inSize, outSize;
        std::vector<uint8_t> in;
    };
    std::vector<TControl> controls;
    // What StandInLastError hands out. Answer and the forced failure in StandInDeviceIoControl
    // write it; the SETUPAPI functions below leave it alone.
    DWORD lastError = 0;
    HDEVINFO list = reinterpret_cast<HDEVINFO>(0x5E7);
};
// Global because the plain function pointers in StandInCalls get no context argument through which
// they could reach a test's own object.
TStandIn standIn;

// Has no backslash at its end, so the backend must add one before the file name.
constexpr const char* SystemDirectory = "C:\\windows\\system32";
const HMODULE SetupApiModule = reinterpret_cast<HMODULE>(0x5E70);

// The stand-in's SETUPAPI over the simulated driver's interface paths.
std::vector<std::string> paths;

// The flags are recorded in decimal: DIGCF_PRESENT (0x02) with DIGCF_DEVICEINTERFACE (0x10)
// appears as 18, the text the streaming test searches for.
HDEVINFO WINAPI StandInGetClassDevs(const GUID* guid, PCSTR enumerator, HWND window, DWORD flags) {
    standIn.calls.push_back("SetupDiGetClassDevsA " + std::to_string(flags));
    EXPECT_EQ(enumerator, nullptr);
    EXPECT_EQ(window, nullptr);
    GUID expected;
    EXPECT_TRUE(platform::ParseGuid(protocol::CardInterfaceGuid, expected));
    EXPECT_EQ(std::memcmp(guid, &expected, sizeof expected), 0);
    if (standIn.listFails) return INVALID_HANDLE_VALUE;
    // A snapshot for the whole list: the enumeration and detail calls that follow index this
    // vector, so their numbers stay valid even if the simulator changes in between.
    paths = standIn.devices->ListInterfacePaths(protocol::CardInterfaceGuid);
    return standIn.list;
}

BOOL WINAPI StandInEnumInterfaces(HDEVINFO list, PSP_DEVINFO_DATA, const GUID*, DWORD member,
                                  PSP_DEVICE_INTERFACE_DATA data) {
    EXPECT_EQ(list, standIn.list);
    EXPECT_EQ(data->cbSize, sizeof(SP_DEVICE_INTERFACE_DATA));
    // FALSE for the first index past the end is what finishes an enumeration; with two paths,
    // members 0 and 1 succeed and 2 does not.
    if (member >= paths.size()) return FALSE;
    // Carries the index over to StandInInterfaceDetail, which gets this structure back but no
    // member number. The backend must hand it on unchanged.
    data->Reserved = member;
    return TRUE;
}

BOOL WINAPI StandInInterfaceDetail(HDEVINFO, PSP_DEVICE_INTERFACE_DATA data, PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail,
                                   DWORD size, PDWORD required, PSP_DEVINFO_DATA) {
    const std::string& path = paths.at(data->Reserved);
    // The fixed part before the path, the path and its closing null: with 4 bytes in front, a path
    // of 30 characters needs 4 + 30 + 1 = 35.
    const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    // The size is told even when the call then fails, so a caller can ask first with no buffer,
    // allocate, and call again.
    if (required != nullptr) *required = needed;
    if (detail == nullptr || size < needed) return FALSE;
    // cbSize is the size of the fixed structure and not of the allocated buffer, as SETUPAPI
    // demands; a backend that put the buffer's length here would be refused by Windows.
    EXPECT_EQ(detail->cbSize, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    return TRUE;
}

BOOL WINAPI StandInDestroyList(HDEVINFO list) {
    standIn.calls.push_back("SetupDiDestroyDeviceInfoList");
    return list == standIn.list;
}

UINT WINAPI StandInSystemDirectory(LPSTR buffer, UINT size) {
    // The copy below does not look at the size, so this expectation also stands for the room it
    // needs.
    EXPECT_GE(size, 1000u);
    std::strcpy(buffer, SystemDirectory);
    // As GetSystemDirectoryA does, counts the characters without the closing null.
    return static_cast<UINT>(std::strlen(SystemDirectory));
}

HMODULE WINAPI StandInLoadLibrary(LPCSTR file) {
    // Any file name loads; whether it was the right one shows only when a test compares the
    // recorded call.
    standIn.calls.push_back(std::string("LoadLibraryA ") + file);
    return SetupApiModule;
}

FARPROC WINAPI StandInGetProcAddress(HMODULE module, LPCSTR name) {
    // Recorded before the lookup, so names that are then refused appear as well. The fallback
    // cases depend on seeing both the refused name and the one asked after it.
    standIn.calls.push_back(std::string("GetProcAddress ") + name);
    EXPECT_EQ(module, SetupApiModule);
    for (const auto& missing : standIn.missingEntryPoints)
        if (missing == name) return nullptr;
    const std::map<std::string, void*> entries = {
        {"SetupDiEnumDeviceInterfaces", reinterpret_cast<void*>(StandInEnumInterfaces)},
        {"SetupDiEnumInterfaceDevice", reinterpret_cast<void*>(StandInEnumInterfaces)},
        {"SetupDiDestroyDeviceInfoList", reinterpret_cast<void*>(StandInDestroyList)},
        {"SetupDiGetClassDevsA", reinterpret_cast<void*>(StandInGetClassDevs)},
        {"SetupDiGetDeviceInterfaceDetailA", reinterpret_cast<void*>(StandInInterfaceDetail)},
        {"SetupDiGetInterfaceDeviceDetailA", reinterpret_cast<void*>(StandInInterfaceDetail)},
    };
    const auto entry = entries.find(name);
    return entry == entries.end() ? nullptr : reinterpret_cast<FARPROC>(entry->second);
}

BOOL WINAPI StandInFreeLibrary(HMODULE module) {
    standIn.calls.push_back("FreeLibrary");
    return module == SetupApiModule;
}

// The simulated driver keeps its error as the thread's last error; the stand-in hands it on.
BOOL Answer(bool done) {
    // Has to run straight after the simulator's call, before another call can replace the thread's
    // error. Success sets 0, so an earlier failure does not linger.
    standIn.lastError = done ? 0 : platform::GetLastError();
    return done ? TRUE : FALSE;
}

HANDLE WINAPI StandInCreateFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE templateFile) {
    // Reading and writing, shared with nobody and without FILE_FLAG_OVERLAPPED: the handle is
    // exclusive and synchronous, which is why the transfers below expect a null overlapped
    // pointer.
    EXPECT_EQ(access, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(share, 0u);
    EXPECT_EQ(security, nullptr);
    EXPECT_EQ(disposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(templateFile, nullptr);
    // Noted before the attempt, so a path that the simulator refuses is counted too.
    standIn.opened.push_back(path);
    const platform::DeviceHandle handle = standIn.devices->Open(path);
    Answer(handle != platform::InvalidDeviceHandle);
    // The two sides mark failure with constants of their own, so that one is translated; a good
    // handle keeps its value, which lets tests look up a card by the adapter's handle.
    return handle == platform::InvalidDeviceHandle ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

BOOL WINAPI StandInCloseHandle(HANDLE handle) {
    return Answer(standIn.devices->Close(reinterpret_cast<platform::DeviceHandle>(handle)));
}

BOOL WINAPI StandInDeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                   LPDWORD returned, LPOVERLAPPED overlapped) {
    EXPECT_EQ(overlapped, nullptr);
    const auto* input = static_cast<const uint8_t*>(in);
    // Recorded before the outcome is known, so failed requests are in the list too. A null input
    // is stored as no bytes, whatever size came with it.
    standIn.controls.push_back({code, inSize, outSize, input ? std::vector<uint8_t>(input, input + inSize) : std::vector<uint8_t>{}});
    // Good for one request: the exchange sets it back to 0, so the next one reaches the simulator
    // again. The failing request itself does not reach it.
    if (const uint32_t error = std::exchange(standIn.failNextControlWith, 0); error != 0) {
        *returned = 0;
        standIn.lastError = error;
        return FALSE;
    }
    // DWORD is unsigned long on Windows and its pointer does not convert to uint32_t*, so a local
    // takes the count. The caller's pointer is written without a check: a call with no overlapped
    // structure must supply it.
    uint32_t count = 0;
    const bool done = standIn.devices->Control(reinterpret_cast<platform::DeviceHandle>(handle), code, in, inSize, out,
                                               outSize, &count);
    *returned = count;
    return Answer(done);
}

BOOL WINAPI StandInReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
    EXPECT_EQ(overlapped, nullptr);
    // The count is handed back even when the read fails, so the backend sees whatever the
    // simulator reported.
    uint32_t count = 0;
    const bool done = standIn.devices->Read(reinterpret_cast<platform::DeviceHandle>(handle), buffer, size, &count);
    *read = count;
    return Answer(done);
}

DWORD WINAPI StandInLastError() { return standIn.lastError; }

// Filled by position: the order must follow the fields of TWin32Calls, and functions of the same
// signature could change places without a compiler error.
constexpr platform::TWin32Calls StandInCalls = {StandInSystemDirectory, StandInLoadLibrary, StandInGetProcAddress,
                                               StandInFreeLibrary,     StandInCreateFile,  StandInCloseHandle,
                                               StandInDeviceIoControl, StandInReadFile,    StandInLastError};

class Win32DeviceSystemTest : public SimFixture {
protected:
    // Cards of these types behind the stand-in, and the Windows backend as the library's system.
    std::shared_ptr<platform::TWin32DeviceSystem> Backend(const std::vector<int>& types) {
        Plug(types);
        standIn = TStandIn{};
        standIn.devices = sim;
        auto backend = std::make_shared<platform::TWin32DeviceSystem>(StandInCalls);
        // Clears what the library holds from the directly installed simulator before the system
        // under it changes.
        library::ResetLibraryState();
        platform::InstallDeviceSystem(backend);
        return backend;
    }
};

TEST_F(Win32DeviceSystemTest, LoadsSetupApiFromTheSystemDirectoryWithTheOlderNamesAsFallback) {
    struct Case {
        std::vector<std::string> missing;
        bool bound;
        std::vector<std::string> asked;
    };
    // Each case withholds some names and lists every name asked for, in order. An older name is
    // asked right after its newer one fails. SetupDiGetClassDevsA has no second name, so without
    // it the binding fails, yet the remaining name is still asked before the library is freed.
    const Case cases[] = {
        {{}, true,
         {"SetupDiEnumDeviceInterfaces", "SetupDiDestroyDeviceInfoList", "SetupDiGetClassDevsA",
          "SetupDiGetDeviceInterfaceDetailA"}},
        {{"SetupDiEnumDeviceInterfaces"}, true,
         {"SetupDiEnumDeviceInterfaces", "SetupDiEnumInterfaceDevice", "SetupDiDestroyDeviceInfoList",
          "SetupDiGetClassDevsA", "SetupDiGetDeviceInterfaceDetailA"}},
        {{"SetupDiGetDeviceInterfaceDetailA"}, true,
         {"SetupDiEnumDeviceInterfaces", "SetupDiDestroyDeviceInfoList", "SetupDiGetClassDevsA",
          "SetupDiGetDeviceInterfaceDetailA", "SetupDiGetInterfaceDeviceDetailA"}},
        {{"SetupDiEnumDeviceInterfaces", "SetupDiGetDeviceInterfaceDetailA"}, true,
         {"SetupDiEnumDeviceInterfaces", "SetupDiEnumInterfaceDevice", "SetupDiDestroyDeviceInfoList",
          "SetupDiGetClassDevsA", "SetupDiGetDeviceInterfaceDetailA", "SetupDiGetInterfaceDeviceDetailA"}},
        {{"SetupDiGetClassDevsA"}, false,
         {"SetupDiEnumDeviceInterfaces", "SetupDiDestroyDeviceInfoList", "SetupDiGetClassDevsA",
          "SetupDiGetDeviceInterfaceDetailA"}},
    };
    for (const Case& c : cases) {
        Plug({6, 17});
        standIn = TStandIn{};
        standIn.devices = sim;
        standIn.missingEntryPoints = c.missing;
        {
            // Lives in a block of its own so that its destructor has run before the last call is
            // checked below.
            platform::TWin32DeviceSystem backend(StandInCalls);
            EXPECT_EQ(backend.HasSetupApi(), c.bound);
            std::vector<std::string> expected = {"LoadLibraryA C:\\windows\\system32\\SETUPAPI.DLL"};
            for (const auto& name : c.asked) expected.push_back("GetProcAddress " + name);
            if (!c.bound) expected.push_back("FreeLibrary");
            // Compared before the paths are listed, because listing records calls of its own when
            // the binding succeeded.
            EXPECT_EQ(standIn.calls, expected);
            // Two cards are plugged, hence two paths; without the binding the list is empty and
            // nothing is thrown.
            EXPECT_EQ(backend.ListInterfacePaths(protocol::CardInterfaceGuid).size(), c.bound ? 2u : 0u);
        }
        EXPECT_EQ(standIn.calls.back(), "FreeLibrary");  // the binding goes with the backend
    }
}

TEST_F(Win32DeviceSystemTest, TheLibraryFindsOpensAndStreamsCardsThroughTheDriverCalls) {
    Backend({6, 17});
    EXPECT_EQ(OpenCard(0), ORBENTIX_DONE);
    EXPECT_EQ(OpenCard(1), ORBENTIX_DONE);
    // Present devices, device interfaces.
    EXPECT_NE(std::find(standIn.calls.begin(), standIn.calls.end(), "SetupDiGetClassDevsA 18"), standIn.calls.end());
    // As many lists destroyed as obtained: a path through the backend that forgot to release one
    // would make the counts differ.
    EXPECT_EQ(std::count(standIn.calls.begin(), standIn.calls.end(), "SetupDiDestroyDeviceInfoList"),
              std::count(standIn.calls.begin(), standIn.calls.end(), "SetupDiGetClassDevsA 18"));
    TCardDescriptor descriptor{};
    GetCardInfo(1, &descriptor);
    EXPECT_EQ(descriptor.ADChannelCount, 16);
    ASSERT_EQ(SetAnalogOutput(0, 0, 0xC000), ORBENTIX_OK);  // +5 V
    uint32_t code = 0;
    // The simulated input follows the output set above. The tolerance of 0x40 is 64 codes, about
    // 20 mV at 20 V / 65536 a code.
    ASSERT_EQ(ConvertAnalogSingle(0, 0, 0, 1, 0, 0, &code), ORBENTIX_OK);
    EXPECT_NEAR(static_cast<double>(code), 0xC000, 0x40);

    // A second of a stream through ReadFile: one channel, so a frame is one scan, its word the
    // channel (0) above the scan's index in 12 bits.
    sim->CardOfHandle(Adapter(0).Handle)->SetTestPattern(true);  // the stand-in passes handles through
    // Clear, add the channels, set the rate, prepare, start: the channel list and the rate are in
    // place before the acquisition is prepared.
    ASSERT_EQ(ClearAcquisition(0), ORBENTIX_DONE);
    ASSERT_EQ(AddScanChannel(0, 0, 0, 1), ORBENTIX_OK);
    ASSERT_GT(SetSampleRate(0, 10000), 0);
    ASSERT_EQ(PrepareAcquisition(0), ORBENTIX_OK);
    ASSERT_EQ(StartAcquisition(0), ORBENTIX_OK);
    std::vector<uint16_t> block(500);
    for (uint32_t scan = 0; scan < 10000;) {
        // Time moves only here. At 10000 scans a second, 10 ms bring about 100 words, so a block
        // of 500 takes some five turns and the whole loop twenty blocks.
        clock->AdvanceMicros(10000);
        const int32_t level = GetStreamLevel(0, ORBENTIX_STREAM_AD);
        ASSERT_GE(level, 0);
        // Goes round again without touching scan, which counts only words that were read and
        // compared.
        if (level < static_cast<int32_t>(block.size())) continue;
        ASSERT_EQ(GetADDataStream(0, static_cast<int32_t>(block.size()), block.data()), ORBENTIX_OK);
        // The loop's only step: scan grows by one for each word. The mask follows the 12-bit
        // index, so scan 4095 expects 0xFFF and scan 4096 expects 0 again. A lost or doubled word
        // fails at once.
        for (const uint16_t word : block) ASSERT_EQ(word, scan++ & 0xFFF);
    }
    EXPECT_EQ(StopAcquisition(0), ORBENTIX_DONE);
    CloseCard(0);
    CloseCard(1);
}

TEST_F(Win32DeviceSystemTest, AnInterfacePathThatDoesNotOpenFallsBackToTheNumberedName) {
    Backend({6});
    // Refuses only the path from the interface list; the numbered name still opens the same card.
    sim->RefuseInterfacePath(0);
    EXPECT_EQ(OpenCard(0), ORBENTIX_DONE);
    // The refused path counts as the first opening, so the numbered name is the second and no
    // further attempt was made.
    ASSERT_EQ(standIn.opened.size(), 2u);
    EXPECT_EQ(standIn.opened[1], "\\\\.\\TARNLO-0");
    CloseCard(0);
}

// The driver's requests as its interface fixes them: input (none, a pipe, a 32-bit value of a
// set) and output sizes (exact, or any length for the bulk transfers' data).
struct TRequestForm {
    DWORD inSize;
    std::vector<uint32_t> inputs;  // the input word's allowed values; empty: any
    DWORD outSize;                 // AnyLength: the transfer's byte count
};
// The largest DWORD, used as a mark in the table: the check then asks only for an output buffer
// that is not empty.
constexpr DWORD AnyLength = 0xFFFFFFFF;
const std::vector<uint32_t> Pipes = {0, 1, 3};
// Keyed by request code. The row {4, {1, 3}, AnyLength} means a 4-byte input that holds 1 or 3 and
// an output of any length above 0; {0, {}, 6} means no input and exactly 6 bytes out. A new kind
// of request needs a row here, or the test below stops at it.
const std::map<DWORD, TRequestForm> RequestForms = {
    {0x222074, {0, {}, 6}},         {0x222E00, {0, {}, 4}},
    {0x222258, {4, {1}, 4}},        {0x222051, {4, {0}, AnyLength}},
    {0x22204E, {4, {1, 3}, AnyLength}}, {0x22203D, {4, Pipes, 0}},
    {0x222035, {4, Pipes, 0}},      {0x222130, {4, {0x80000000u, 0x40000000u}, 4}},
    {0x2220C8, {4, {}, 0}},         {0x2220CC, {0, {}, 0}},
    {0x22211C, {0, {}, 0}},         {0x2220F0, {4, {}, 0}},
    {0x222120, {4, {}, 0}},         {0x2220F4, {0, {}, 0}},
    {0x2220F8, {0, {}, 0}},         {0x222106, {4, {}, 0}},
    {0x2220E8, {0, {}, 4}},
    // This program's two counters of the stream buffer: 64-bit byte counts.
    {0x2220EC, {0, {}, 8}},         {0x2220E4, {0, {}, 8}},
};

TEST_F(Win32DeviceSystemTest, EveryRequestCarriesItsCodeBuffersAndSizes) {
    Backend({6});
    // A session that sends every kind of request: open and identify, single values, the
    // calibration saved to the EEPROM, the pipe maintenance, a stream, the close.
    ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
    ASSERT_EQ(SetAnalogOutput(0, 0, 0xC000), ORBENTIX_OK);
    uint32_t code = 0;
    ASSERT_EQ(ConvertAnalogSingle(0, 0, 0, 1, 0, 0, &code), ORBENTIX_OK);

    // Kept to show that SaveCalibration really changed the EEPROM and did not merely answer OK.
    const auto before = sim->Card(0).EepromContents();
    float corrections[ORBENTIX_LSB_CORRECTIONS] = {};
    ASSERT_EQ(GetLsbCorrection(0, corrections), ORBENTIX_OK);
    // Every entry gets a value of its own, such as 0.000308 at index 3, so that entries swapped,
    // shifted or left out on the way through the EEPROM show up in the comparison after reopening.
    for (int i = 0; i < ORBENTIX_LSB_CORRECTIONS; ++i) corrections[i] = 0.000305f + 0.000001f * static_cast<float>(i);
    ASSERT_EQ(SetLsbCorrection(0, corrections), ORBENTIX_OK);
    ASSERT_EQ(SaveCalibration(0), ORBENTIX_OK);
    EXPECT_NE(sim->Card(0).EepromContents(), before);

    EXPECT_EQ(AbortPipe(0, 3), ORBENTIX_OK);
    EXPECT_EQ(ResetPipe(0, 3), ORBENTIX_OK);
    ASSERT_EQ(ClearAcquisition(0), ORBENTIX_DONE);
    ASSERT_EQ(AddScanChannel(0, 0, 0, 1), ORBENTIX_OK);
    ASSERT_GT(SetSampleRate(0, 1000), 0);
    ASSERT_EQ(PrepareAcquisition(0), ORBENTIX_OK);
    ASSERT_EQ(StartAcquisition(0), ORBENTIX_OK);
    // Until the measurement thread has polled the stream's status and read some of it.
    for (int32_t level = 0; level == 0; level = GetStreamLevel(0, ORBENTIX_STREAM_AD)) {
        // A negative level is an error and ends the test instead of looping on. Each turn adds 10
        // ms, about ten scans at 1000 a second, until the level leaves 0.
        ASSERT_GE(level, 0);
        clock->AdvanceMicros(10000);
    }
    EXPECT_EQ(StopAcquisition(0), ORBENTIX_DONE);
    CloseCard(0);

    // The calibration came through whole: the card, opened afresh, loads what was saved.
    ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
    // Fetches the values from the EEPROM; only then can the comparison below speak for what was
    // saved.
    ASSERT_EQ(LoadCalibration(0), ORBENTIX_OK);
    float loaded[ORBENTIX_LSB_CORRECTIONS] = {};
    ASSERT_EQ(GetLsbCorrection(0, loaded), ORBENTIX_OK);
    // Compared exactly: a value that lost even its last bit between saving and loading has to
    // fail.
    for (int i = 0; i < ORBENTIX_LSB_CORRECTIONS; ++i) EXPECT_EQ(loaded[i], corrections[i]) << i;
    CloseCard(0);

    // The whole session is checked afterwards from the recorded requests, including those of both
    // openings.
    std::map<DWORD, int> seen;
    for (const auto& control : standIn.controls) {
        ++seen[control.code];
        const auto form = RequestForms.find(control.code);
        // Has to be an ASSERT: the row is read through this iterator just below, and end() must
        // not be dereferenced.
        ASSERT_NE(form, RequestForms.end()) << "a request the driver does not know: 0x" << std::hex << control.code;
        const TRequestForm& expected = form->second;
        EXPECT_EQ(control.inSize, expected.inSize) << std::hex << control.code;
        if (expected.outSize == AnyLength)
            EXPECT_GT(control.outSize, 0u) << std::hex << control.code;
        else
            EXPECT_EQ(control.outSize, expected.outSize) << std::hex << control.code;
        // The size is tested again because the expectation above does not stop the test, and the
        // copy needs four bytes. An empty list of inputs accepts any word.
        if (control.inSize == 4 && !expected.inputs.empty()) {
            uint32_t word = 0;
            std::memcpy(&word, control.in.data(), 4);
            EXPECT_NE(std::find(expected.inputs.begin(), expected.inputs.end(), word), expected.inputs.end())
                << std::hex << control.code << " with input " << word;
        }
    }
    // Guards against a session that passes because it sent too little. Codes of the table that are
    // not listed here may occur but are not demanded. Indexing seen adds a 0 for a code that never
    // came, which then fails the check.
    for (const DWORD required : {0x222074, 0x222E00, 0x222258, 0x222051, 0x22204E, 0x22203D, 0x222035, 0x222130,
                                 0x2220C8, 0x2220F4, 0x2220F8, 0x2220E8})
        EXPECT_GT(seen[required], 0) << "never sent: 0x" << std::hex << required;
}

TEST_F(Win32DeviceSystemTest, AFailedRequestKeepsOrClosesTheSlotByItsError) {
    for (const uint32_t error : {87u, 142u, 170u, 2u, 1167u, 31u}) {
        Backend({6});
        ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
        // Set only after the card is open, or one of the requests that open and identify it would
        // use up the failure.
        standIn.failNextControlWith = error;
        uint32_t value = 0;
        EXPECT_NE(ReadRegister(0, 0, &value), ORBENTIX_OK) << error;
        // The call fails for all six errors, but 87 (invalid parameter), 142 and 170 (busy) leave
        // the card open, while the others, such as 1167 (device not connected), close its slot.
        const bool kept = error == 87 || error == 142 || error == 170;
        EXPECT_EQ(IsCardOpen(0), kept) << error;
        CloseCard(0);
    }
}

}  // namespace
}  // namespace orbentix::testing
