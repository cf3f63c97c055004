// The capture file: what the writer puts in comes back from the reader, and a file cut short,
// damaged or of a newer format is refused with the reason.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "platform/device_capture.h"
#include "platform/user_dirs.h"

namespace orbentix::platform {
namespace {

std::filesystem::path FileNamed(const std::string& name) { return DataDirectory() / name; }

// Binary mode keeps bytes from being translated as line ends, which would change the sizes the
// tests cut and patch by.
std::vector<uint8_t> Contents(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before it
// is read. Opening truncates, which lets the tests use one file name again and again.
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

// Fixed values rather than the current time, so the read-back can compare each field exactly.
CaptureHeader Header() {
    CaptureHeader header;
    header.host = CaptureHost::Windows;
    header.devices = CapturedDevices::CardDriver;
    header.startedUtcMicros = 1'765'000'000'123'456;
    header.program = "orbentix 9.8.7";
    return header;
}

// A capture of one of each kind of call, answers and failures both.
std::filesystem::path SmallCapture(const std::string& name) {
    const auto path = FileNamed(name);
    std::string why;
    // The writer is destroyed when the function returns, and that completes the file with its end
    // record. Callers can read it at once.
    auto writer = CaptureWriter::Create(path, Header(), why);
    EXPECT_TRUE(writer) << why;
    writer->List("{36FC9E60-C465-11CF-8056-444553540000}", {"\\\\?\\usb#vid_6e2b&pid_3c47#1#{x}", "\\\\?\\usb#2"});
    writer->Open("\\\\.\\TARNLO-7", InvalidDeviceHandle, error::FileNotFound);
    // The handle needs more than 32 bits, so a capture that shortened handles would fail the
    // read-back.
    writer->Open("\\\\?\\usb#2", 0x7FFF'1234'5678, 0);
    const uint8_t pipe[4] = {1, 0, 0, 0}, frame[3] = {0x10, 0x05, 0x02}, reply[2] = {0xAB, 0xCD};
    writer->Control(0x7FFF'1234'5678, 0x222051, pipe, 4, 3, frame, 3, nullptr, 0, 3, true, 0);
    // A failed call that still returned bytes: room for 8, 2 delivered, error Busy. All of it must
    // be kept.
    writer->Control(0x7FFF'1234'5678, 0x22204E, pipe, 4, 8, nullptr, 0, reply, 2, 2, false, error::Busy);
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    // 4096 bytes asked for, 6 delivered. The returned word has its top bit set beside the count of
    // 6, and must come back unmasked.
    writer->Read(0x7FFF'1234'5678, 4096, data, 6, 0x80000006u, true, 0);
    writer->Close(0x7FFF'1234'5678, true, 0);
    return path;
}

TEST(DeviceCapture, WhatIsWrittenReadsBack) {
    std::string why;
    const auto capture = ReadCapture(SmallCapture("small.otc"), why);
    ASSERT_TRUE(capture) << why;
    const CaptureHeader& header = capture->header;
    EXPECT_EQ(header.formatVersion, CaptureFormatVersion);
    EXPECT_EQ(header.host, CaptureHost::Windows);
    EXPECT_EQ(header.devices, CapturedDevices::CardDriver);
    EXPECT_EQ(header.startedUtcMicros, 1'765'000'000'123'456u);
    EXPECT_EQ(header.program, "orbentix 9.8.7");

    using Kind = CapturedCall::Kind;
    const auto& calls = capture->calls;
    // One list, two opens, two controls, one read and one close. The end record is not among the
    // calls.
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0].kind, Kind::List);
    EXPECT_EQ(calls[0].text, "{36FC9E60-C465-11CF-8056-444553540000}");
    EXPECT_EQ(calls[0].paths, (std::vector<std::string>{"\\\\?\\usb#vid_6e2b&pid_3c47#1#{x}", "\\\\?\\usb#2"}));
    EXPECT_EQ(calls[1].kind, Kind::Open);
    EXPECT_EQ(calls[1].handle, InvalidDeviceHandle);
    EXPECT_FALSE(calls[1].ok);
    EXPECT_EQ(calls[1].error, error::FileNotFound);
    EXPECT_EQ(calls[2].handle, 0x7FFF'1234'5678);
    EXPECT_TRUE(calls[2].ok);

    // Bytes the program sends through the output buffer come back in sent, and output holds only
    // what the device answered.
    const CapturedCall& write = calls[3];
    EXPECT_EQ(write.kind, Kind::Control);
    EXPECT_EQ(write.code, 0x222051u);
    EXPECT_EQ(write.input, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(write.size, 3u);
    EXPECT_EQ(write.sent, (std::vector<uint8_t>{0x10, 0x05, 0x02}));
    EXPECT_TRUE(write.output.empty());
    const CapturedCall& read = calls[4];
    EXPECT_EQ(read.output, (std::vector<uint8_t>{0xAB, 0xCD}));
    EXPECT_EQ(read.size, 8u);
    EXPECT_EQ(read.returned, 2u);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error, error::Busy);

    EXPECT_EQ(calls[5].kind, Kind::Read);
    EXPECT_EQ(calls[5].size, 4096u);
    EXPECT_EQ(calls[5].output, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(calls[5].returned, 0x80000006u);
    EXPECT_EQ(calls[6].kind, Kind::Close);
    EXPECT_TRUE(calls[6].ok);
    // Equal times are allowed, as two calls can fall within the same microsecond.
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].micros, calls[i].micros);
}

// Every way a file can be refused, and the reason it gives.
TEST(DeviceCapture, RefusesWhatCannotBeReplayed) {
    const std::vector<uint8_t> whole = Contents(SmallCapture("whole.otc"));
    // The end record: its kind, its length, its time and the count of 7 records.
    std::size_t endRecord = whole.size() - 3;
    while (endRecord > 0 && !(whole[endRecord] == 0xFF && whole[endRecord + 1] == whole.size() - endRecord - 2)) --endRecord;
    // The search above goes backwards to a 0xFF whose next byte equals the number of bytes after
    // it: ten bytes from the end, that byte would have to be 8. The count of 7 fits the last byte,
    // so the miscounting case below can change that byte alone.
    ASSERT_EQ(whole.back(), 7);
    // Overwrites in place, so the file keeps its length and only the named bytes differ.
    const auto changed = [&](std::size_t at, std::vector<uint8_t> bytes) {
        auto file = whole;
        std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
        return file;
    };
    auto trailing = whole;
    trailing.push_back(0);
    auto hugeRecord = whole;
    // Inserted before the end record, so everything ahead of it is still well formed and the
    // reader gets as far as this length.
    hugeRecord.insert(hugeRecord.begin() + static_cast<std::ptrdiff_t>(endRecord), {0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
    auto unknownKind = whole;
    // Its length of 1 matches its one body byte, so the kind alone is at fault.
    unknownKind.insert(unknownKind.begin() + static_cast<std::ptrdiff_t>(endRecord), {0x09, 0x01, 0x00});

    // Each reason is the start of the message. Some stop before a part that depends on the file,
    // such as the byte position.
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        const char* why;
    } cases[] = {
        {"empty", {}, "it is no session capture"},
        {"another kind of file", changed(0, {'P', 'K'}), "it is no session capture"},
        {"a newer format", changed(8, {2, 0}), "it is of format version 2, newer than this program reads (up to 1)"},
        {"no end record", {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(endRecord)},
         "it is cut short (it has no end record"},
        {"a record longer than any", hugeRecord, "it is damaged (the record at byte"},
        {"a record of no known kind", unknownKind, "it is damaged (the record at byte"},
        {"an end that miscounts", changed(whole.size() - 1, {6}), "it is damaged (its end counts 6 records, it holds 7)"},
        {"bytes after the end", trailing, "it is damaged (bytes follow its end record)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = FileNamed("refused.otc");
        WriteFile(path, c.file);
        std::string why;
        EXPECT_FALSE(ReadCapture(path, why));
        // A match found at position 0 means that the message begins with the expected reason.
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }

    // Cut anywhere, it says so: in the magic, the header, a record's length or its body.
    for (std::size_t size = 1; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        const auto path = FileNamed("cut.otc");
        WriteFile(path, {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)});
        std::string why;
        EXPECT_FALSE(ReadCapture(path, why));
        EXPECT_EQ(why.rfind("it is cut short (", 0), 0u) << why;
    }
    std::string why;
    EXPECT_FALSE(ReadCapture(FileNamed("missing.otc"), why));
    EXPECT_EQ(why.rfind("it cannot be read (", 0), 0u) << why;
}

TEST(DeviceCapture, RecordsOfTwoThreadsStayWhole) {
    constexpr uint32_t Calls = 2000;
    const auto path = FileNamed("threads.otc");
    {
        std::string why;
        // The inner scope destroys the writer before the file is read, since a file with no end
        // record is refused.
        std::unique_ptr<CaptureWriter> writer = CaptureWriter::Create(path, Header(), why);
        // Asserted before the thread starts: returning with a thread still unjoined would end the
        // program.
        ASSERT_TRUE(writer) << why;
        // The measurement thread reads while the user's thread sends controls.
        std::thread reader([&] {
            std::vector<uint8_t> block(300);
            for (uint32_t i = 0; i < Calls; ++i) {
                block[0] = static_cast<uint8_t>(i);
                // 0x12C is 300, the size of the block. The block's first byte carries the read's
                // number modulo 256.
                writer->Read(2, 300, block.data(), 300, 0x8000012Cu, true, 0);
            }
        });
        // The input is the loop counter's own four bytes, lowest first: the last, 1999 or 0x7CF,
        // is CF 07 00 00. That is why the check below expects two zero bytes at the end.
        for (uint32_t i = 0; i < Calls; ++i) writer->Control(1, 0x222051, &i, 4, 0, nullptr, 0, nullptr, 0, 0, true, 0);
        reader.join();
    }
    std::string why;
    const auto capture = ReadCapture(path, why);
    ASSERT_TRUE(capture) << why;
    ASSERT_EQ(capture->calls.size(), 2 * Calls);
    uint32_t controls = 0, reads = 0;
    // The threads may interleave in any way, but each one's calls must keep their order, so reads
    // and controls are counted apart. The cast lets the read number wrap as the written byte did:
    // read 256 carries 0.
    for (const CapturedCall& call : capture->calls) {
        if (call.kind == CapturedCall::Kind::Read) {
            ASSERT_EQ(call.output.size(), 300u);
            EXPECT_EQ(call.output[0], static_cast<uint8_t>(reads++));
        } else {
            EXPECT_EQ(call.input, (std::vector<uint8_t>{static_cast<uint8_t>(controls), static_cast<uint8_t>(controls >> 8), 0, 0}));
            ++controls;
        }
    }
}

TEST(DeviceCapture, AnUnwritablePlaceIsToldAtOnce) {
    std::string why;
    // The folder does not exist, so Create itself must fail and give a reason, before any call is
    // recorded.
    EXPECT_FALSE(CaptureWriter::Create(DataDirectory() / "no-such-folder" / "x.otc", Header(), why));
    EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace orbentix::platform
