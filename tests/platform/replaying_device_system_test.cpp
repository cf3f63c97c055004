// The replay's matching rule: calls answered in capture order per device, polls that ran more
// or less often than captured, the stream as one run of bytes per segment, and a divergence
// named once.

#include <gtest/gtest.h>

#include "platform/debug_output.h"
#include "platform/replaying_device_system.h"
#include "protocol/driver_requests.h"

namespace orbentix::platform {
namespace {

namespace request = protocol::request;
using Kind = CapturedCall::Kind;
using Bytes = std::vector<uint8_t>;

constexpr DeviceHandle Card = 0x100;
constexpr uint32_t Valid = protocol::StreamValidBit;
// A register read and a write: the command frame goes out in the output buffer.
const Bytes ReadFrame = {0x20, 0x05, 0x02}, OtherFrame = {0x20, 0x06, 0x02};

CapturedCall Call(Kind kind) {
    CapturedCall call;
    call.kind = kind;
    call.handle = Card;
    call.ok = true;
    return call;
}

CapturedCall OpenCall(DeviceHandle handle) {
    CapturedCall call = Call(Kind::Open);
    call.text = "\\\\.\\TARNLO-0";
    call.handle = handle;
    return call;
}

CapturedCall Send(const Bytes& frame) {
    CapturedCall call = Call(Kind::Control);
    call.code = request::BulkWrite;
    call.input = {0, 0, 0, 0};
    call.size = static_cast<uint32_t>(frame.size());
    call.sent = frame;
    call.returned = call.size;
    return call;
}

CapturedCall Reply(uint8_t answer) {
    CapturedCall call = Call(Kind::Control);
    call.code = request::BulkRead;
    call.input = {1, 0, 0, 0};
    call.size = 1;
    call.output = {answer};
    call.returned = 1;
    return call;
}

CapturedCall Simple(uint32_t code) {
    CapturedCall call = Call(Kind::Control);
    call.code = code;
    return call;
}

CapturedCall Status(uint32_t word) {
    CapturedCall call = Call(Kind::Control);
    call.code = request::StreamStatus;
    call.size = 4;
    call.output = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
                   static_cast<uint8_t>(word >> 24)};
    call.returned = 4;
    return call;
}

CapturedCall StreamRead(uint32_t size, const Bytes& bytes) {
    CapturedCall call = Call(Kind::Read);
    call.size = size;
    call.output = bytes;
    call.returned = Valid | static_cast<uint32_t>(bytes.size());
    return call;
}

class Replay : public ::testing::Test {
protected:
    void Load(std::vector<CapturedCall> calls) {
        auto capture = std::make_shared<Capture>();
        capture->calls = std::move(calls);
        capture->calls.insert(capture->calls.begin(), OpenCall(Card));
        replay_ = std::make_unique<ReplayingDeviceSystem>(
            capture, StreamShape{request::StreamStatus, protocol::StreamStatusCountMask, protocol::StreamReadCountMask,
                                 {request::StreamBufferReset}});
        ClearNotices();
        ClearDebugLines();
        ASSERT_EQ(replay_->Open("\\\\.\\TARNLO-0"), Card);
    }
    // A register's value as the program reads it: the frame out, the reply back. -1: it failed.
    int ReadRegister(const Bytes& frame = ReadFrame) {
        Bytes sent = frame;
        uint32_t returned = 0;
        const uint32_t pipe = 0, reply = 1;
        if (!replay_->Control(Card, request::BulkWrite, &pipe, 4, sent.data(), static_cast<uint32_t>(sent.size()), &returned))
            return -1;
        uint8_t answer = 0;
        if (!replay_->Control(Card, request::BulkRead, &reply, 4, &answer, 1, &returned)) return -1;
        return answer;
    }
    bool Request(uint32_t code) {
        uint32_t returned = 0;
        return replay_->Control(Card, code, nullptr, 0, nullptr, 0, &returned);
    }
    uint32_t StatusWord() {
        uint32_t word = 0, returned = 0;
        EXPECT_TRUE(replay_->Control(Card, request::StreamStatus, nullptr, 0, &word, 4, &returned));
        return word;
    }
    Bytes ReadStream(uint32_t size, uint32_t* count = nullptr) {
        Bytes bytes(size);
        uint32_t got = 0;
        if (!replay_->Read(Card, bytes.data(), size, &got)) return {};
        if (count != nullptr) *count = got;
        bytes.resize(got & protocol::StreamReadCountMask);
        return bytes;
    }

    std::unique_ptr<ReplayingDeviceSystem> replay_;
};

// A status register polled until the card is ready: the program may poll it fewer or more
// times than the capture holds, and still reaches the call after the poll.
TEST_F(Replay, PollsAnsweredInOrderTheLastAgainTheRestSkipped) {
    const struct {
        int polls;
        std::vector<int> answers;
    } cases[] = {{1, {1}}, {2, {1, 2}}, {3, {1, 2, 3}}, {5, {1, 2, 3, 3, 3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.polls);
        Load({Send(ReadFrame), Reply(1), Send(ReadFrame), Reply(2), Send(ReadFrame), Reply(3), Send(OtherFrame),
              Reply(9)});
        std::vector<int> answers;
        for (int i = 0; i < c.polls; ++i) answers.push_back(ReadRegister());
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(ReadRegister(OtherFrame), 9);
        EXPECT_TRUE(Notices().empty());
    }
}

TEST_F(Replay, RepeatsOfOneRequestAreARunToo) {
    for (const int polls : {1, 4}) {
        SCOPED_TRACE(polls);
        Load({Simple(request::StreamDropCount), Simple(request::StreamDropCount), Simple(request::StreamStop)});
        for (int i = 0; i < polls; ++i) EXPECT_TRUE(Request(request::StreamDropCount));
        EXPECT_TRUE(Request(request::StreamStop));
    }
}

TEST_F(Replay, ADivergenceFailsTheCallAndIsToldOnce) {
    Load({Send(ReadFrame), Reply(1), Simple(request::StreamStop)});
    EXPECT_EQ(ReadRegister(OtherFrame), -1);
    EXPECT_EQ(GetLastError(), error::GenFailure);
    ASSERT_EQ(Notices().size(), 1u);
    EXPECT_EQ(Notices()[0],
              "[REPLAY] the program asks control 0x222051 on handle 0x100 (in 00 00 00 00, sending 20 06 02, 3 bytes "
              "out) where the capture holds control 0x222051 on handle 0x100 (in 00 00 00 00, sending 20 05 02, 3 "
              "bytes out); the call fails");
    // The capture's place stays: what it holds is still answered, and a later divergence goes to
    // the debug lines only.
    EXPECT_EQ(ReadRegister(), 1);
    EXPECT_FALSE(Request(request::StreamStart));
    EXPECT_TRUE(Request(request::StreamStop));
    EXPECT_FALSE(Request(request::StreamStart));
    EXPECT_EQ(Notices().size(), 1u);
    const auto lines = DebugLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("asks control 0x2220F4 on handle 0x100 (in nothing, 0 bytes out) where the capture holds "
                            "control 0x2220F8"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("where the capture holds no further call there"), std::string::npos) << lines[2];
}

TEST_F(Replay, DevicesAnswerFromTheirOwnCalls) {
    auto capture = std::make_shared<Capture>();
    CapturedCall list = Call(Kind::List);
    list.text = "{guid}";
    list.paths = {"a", "b"};
    CapturedCall refused = OpenCall(InvalidDeviceHandle);
    refused.ok = false;
    refused.error = error::AccessDenied;
    CapturedCall second = OpenCall(0x200);
    CapturedCall onSecond = Reply(7);
    onSecond.handle = 0x200;
    CapturedCall close = Call(Kind::Close);
    close.handle = 0x200;
    CapturedCall unopened = Reply(3);
    unopened.handle = 0x300;
    capture->calls = {list, OpenCall(Card), refused, second, onSecond, Send(ReadFrame), Reply(5), close, unopened};
    ReplayingDeviceSystem replay(capture, {});

    EXPECT_EQ(replay.ListInterfacePaths("{guid}"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(replay.Open("\\\\.\\TARNLO-0"), Card);
    EXPECT_EQ(replay.Open("\\\\.\\TARNLO-0"), InvalidDeviceHandle);
    EXPECT_EQ(GetLastError(), error::AccessDenied);
    EXPECT_EQ(replay.Open("\\\\.\\TARNLO-0"), 0x200);
    // The two devices' calls interleave otherwise than captured.
    uint8_t frame[3] = {0x20, 0x05, 0x02}, answer = 0;
    uint32_t returned = 0, pipe = 0;
    EXPECT_TRUE(replay.Control(Card, request::BulkWrite, &pipe, 4, frame, 3, &returned));
    pipe = 1;
    EXPECT_TRUE(replay.Control(0x200, request::BulkRead, &pipe, 4, &answer, 1, &returned));
    EXPECT_EQ(answer, 7);
    EXPECT_TRUE(replay.Control(Card, request::BulkRead, &pipe, 4, &answer, 1, &returned));
    EXPECT_EQ(answer, 5);
    EXPECT_TRUE(replay.Close(0x200));
    // A handle the capture used without opening it answers from its own calls; one it never
    // used, nothing.
    EXPECT_TRUE(replay.Control(0x300, request::BulkRead, &pipe, 4, &answer, 1, &returned));
    EXPECT_EQ(answer, 3);
    EXPECT_FALSE(replay.Control(0x400, request::BulkRead, &pipe, 4, &answer, 1, &returned));
}

// The stream: whatever sizes the program reads in, the bytes come in the captured order and
// each status poll counts what the capture had made by then less what was read.
TEST_F(Replay, TheStreamIsOneRunOfBytes) {
    Load({Status(Valid | 0), Status(Valid | 4), StreamRead(4, {1, 2, 3, 4}), Status(Valid | 6),
          StreamRead(6, {5, 6, 7, 8, 9, 10}), Status(Valid | 0)});
    EXPECT_EQ(StatusWord(), Valid | 0);
    EXPECT_EQ(StatusWord(), Valid | 4);
    // A program whose buffer had room for 2 bytes only takes the rest at the next poll.
    uint32_t count = 0;
    EXPECT_EQ(ReadStream(2, &count), (Bytes{1, 2}));
    EXPECT_EQ(count, Valid | 2);
    EXPECT_EQ(StatusWord(), Valid | 8);
    EXPECT_EQ(ReadStream(8), (Bytes{3, 4, 5, 6, 7, 8, 9, 10}));
    // Polled on beyond the capture: the last poll again, nothing waiting.
    EXPECT_EQ(StatusWord(), Valid | 0);
    EXPECT_EQ(StatusWord(), Valid | 0);
    EXPECT_TRUE(ReadStream(2).empty());
    EXPECT_EQ(GetLastError(), error::GenFailure);
}

// A stream started afresh begins where it did in the capture, however far the program read or
// polled before.
TEST_F(Replay, ARestartedStreamBeginsWhereTheCapturesDid) {
    for (const bool readAll : {true, false}) {
        SCOPED_TRACE(readAll);
        Load({Simple(request::StreamBufferReset), Status(Valid | 4), StreamRead(4, {1, 2, 3, 4}), Status(Valid | 2),
              Simple(request::StreamStop), Simple(request::StreamBufferReset), Status(Valid | 2),
              StreamRead(2, {50, 51})});
        EXPECT_TRUE(Request(request::StreamBufferReset));
        EXPECT_EQ(StatusWord(), Valid | 4);
        EXPECT_EQ(ReadStream(readAll ? 4 : 2).size(), readAll ? 4u : 2u);
        // The capture's last poll of this stream said 2 more bytes had come, never read: they are not
        // there to read, and more polls find no more.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(StatusWord(), Valid | (readAll ? 0 : 2));
        EXPECT_TRUE(Request(request::StreamStop));
        EXPECT_TRUE(Request(request::StreamBufferReset));
        EXPECT_EQ(StatusWord(), Valid | 2);
        EXPECT_EQ(ReadStream(2), (Bytes{50, 51}));
    }
}

TEST_F(Replay, AFailedReadFailsWhereItStood) {
    CapturedCall failed = Call(Kind::Read);
    failed.size = 4;
    failed.ok = false;
    failed.error = error::DeviceNotConnected;
    CapturedCall invalid = StreamRead(4, {9, 9});
    invalid.returned = protocol::StreamInvalidBit | 2;
    Load({Status(Valid | 4), StreamRead(4, {1, 2, 3, 4}), StreamRead(4, {5, 6}), invalid, failed});
    EXPECT_EQ(StatusWord(), Valid | 4);
    // Across reads of the same status bits, up to one whose bits differ.
    uint32_t count = 0;
    EXPECT_EQ(ReadStream(16, &count), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(count, Valid | 6);
    EXPECT_EQ(ReadStream(16, &count), (Bytes{9, 9}));
    EXPECT_EQ(count, protocol::StreamInvalidBit | 2);
    uint8_t buffer[4];
    EXPECT_FALSE(replay_->Read(Card, buffer, 4, &count));
    EXPECT_EQ(GetLastError(), error::DeviceNotConnected);
    EXPECT_TRUE(Notices().empty());
}

}  // namespace
}  // namespace orbentix::platform
