// A card pulled at each point of its use, with either error a gone device answers: the call
// fails (never success), nothing blocks, the measurement thread ends parked, and once the card
// is back, closing and opening the slot works without a restart. Transient driver errors the
// code rides out leave the card in use.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "acquisition/acquisition_slot.h"
#include "acquisition/measurement_processor.h"
#include "level1/level1.h"
#include "protocol/command_frames.h"
#include "protocol/driver_requests.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

namespace frame = protocol::frame;
namespace err = platform::error;
using Clock = std::chrono::steady_clock;

class Unplug : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        platform::InstallClock(std::make_shared<platform::RealClock>());
    }
    void Streaming() {
        ASSERT_EQ(ClearAcquisition(0), ORBENTIX_DONE);
        ASSERT_EQ(AddScanChannel(0, 0, 0, 1), ORBENTIX_OK);
        ASSERT_GT(SetSampleRate(0, 5000), 0);
        ASSERT_EQ(PrepareAcquisition(0), ORBENTIX_OK);
        ASSERT_EQ(StartAcquisition(0), ORBENTIX_OK);
    }
    // Until the stream reader hears of the pull (or 5 s).
    static int32_t ReadUntilGone() {
        uint16_t words[1000];
        int32_t status = ORBENTIX_ERR_TRANSFER;
        for (const auto end = Clock::now() + std::chrono::seconds(5); Clock::now() < end;) {
            status = GetDataStream(0, ORBENTIX_STREAM_AD, 1000, words);
            if (status != ORBENTIX_ERR_TRANSFER && status != ORBENTIX_OK) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status;
    }
};

TEST_F(Unplug, AtEveryStepTheCallFailsAndTheSlotRecovers) {
    const struct Step {
        const char* point;
        bool open;          // the slot is open before the step
        bool streaming;     // and streams
        uint8_t frameCode;  // the card goes when this frame arrives (0: before the step)
        int count;
        std::function<int32_t()> run;  // the step: anything but success is a failure
        int32_t success;
        std::function<void()> before = [] {};  // set-up while the card is still there
    } steps[] = {
        {"open", false, false, 0, 0, [] { return OpenCard(0); }, ORBENTIX_DONE},
        {"identification", false, false, frame::ReadEeprom, 4, [] { return OpenCard(0); }, ORBENTIX_DONE},
        {"EEPROM byte write", true, false, frame::WriteEeprom, 1, [] {
             WriteEepromByte(0, 0x1900, 0x5A);
             return IsCardOpen(0) ? ORBENTIX_OK : ORBENTIX_ERR_NOT_OPEN;
         }, ORBENTIX_OK},
        {"calibration save", true, false, frame::WriteEeprom, 5, [] { return SaveCalibration(0); }, ORBENTIX_OK},
        {"boot-sequence write", true, false, frame::WriteEeprom, 2, [] { return WriteBootSequence(0); }, ORBENTIX_OK},
        {"single conversion", true, false, frame::WriteRegister, 2, [] {
             uint32_t value = 0;
             return ConvertAnalogSingle(0, 0, 0, 1, 0, 0, &value);
         }, ORBENTIX_OK},
        {"register write", true, false, frame::WriteRegister, 1, [] { return WriteRegister(0, 18, 1); }, ORBENTIX_OK},
        {"preparation", true, false, frame::WriteRegister, 3, [] {
             ClearAcquisition(0);
             AddScanChannel(0, 0, 0, 1);
             SetSampleRate(0, 5000);
             return PrepareAcquisition(0);
         }, ORBENTIX_OK},
        {"start", true, false, frame::WriteRegister, 2, [] {
             ClearAcquisition(0);
             AddScanChannel(0, 0, 0, 1);
             SetSampleRate(0, 5000);
             if (PrepareAcquisition(0) != ORBENTIX_OK) return ORBENTIX_ERR_TRANSFER;
             return StartAcquisition(0);
         }, ORBENTIX_OK},
        {"mid-stream", true, true, 0, 0, [] { return ReadUntilGone(); }, ORBENTIX_OK},
        {"stop", true, true, frame::WriteRegister, 1, [] {
             StopAcquisition(0);  // stops the host's side whatever the card does
             return IsCardOpen(0) ? ORBENTIX_OK : ORBENTIX_ERR_NOT_OPEN;
         }, ORBENTIX_OK},
        {"UART write", true, false, frame::WriteRegister, 1, [] {
             const uint8_t bytes[3] = {'a', 'b', 'c'};
             int32_t count = 3;
             const int32_t status = VuartWrite(0, 0, bytes, &count);
             return status == ORBENTIX_OK && count == 3 ? ORBENTIX_OK : ORBENTIX_ERR_TRANSFER;
         }, ORBENTIX_OK, [] {
             uint32_t baud = 9600;
             VuartEnable(0, 0);
             VuartSetBaudRate(0, 0, &baud);
         }},
    };
    for (const uint32_t gone : {err::DeviceNotConnected, err::FileNotFound}) {
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.point) + ", error " + std::to_string(gone));
            PlugWithImages({12});
            sim->SetBackgroundStreaming(true);
            if (step.open) {
                ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
                if (step.streaming) Streaming();
                step.before();
            }
            if (step.frameCode == 0) {
                sim->Unplug(0, gone);
            } else {
                sim->UnplugAtCommand(0, step.frameCode, step.count, gone);
            }
            const auto started = Clock::now();
            EXPECT_NE(step.run(), step.success);
            // No call hangs on a card that is gone. The longest wait the code makes on the way
            // (an EEPROM write's retries, the stop's wait for the stream thread) takes a second or
            // two on a busy machine: the bound leaves room for one three times slower than that.
            EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
            EXPECT_FALSE(IsCardOpen(0));
            const auto& processor = acquisition::AcquisitionAt(0)->Processor;
            if (processor) {
                EXPECT_NE(processor->CurrentState(), acquisition::TMeasurementProcessor::State::Running);
            }

            sim->Replug(0);
            while (CloseCard(0) > 0) {
            }
            ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
            uint32_t value = 0;
            EXPECT_EQ(ReadRegister(0, 39, &value), ORBENTIX_OK);
            StopAcquisition(0);
            CloseCard(0);
        }
    }
}

// Pulled between reading its identity block and its registers: nothing of it stays as the
// slot's identity. The cards are numbered among those present, so the next card answers in the
// slot now and shows its own.
TEST_F(Unplug, ACardPulledWhileIdentifiedLeavesNoIdentityBehind) {
    PlugWithImages({6, 17});
    sim->UnplugAtCommand(0, frame::ReadRegister, 1, err::DeviceNotConnected);
    EXPECT_EQ(OpenCard(0), 0);
    ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
    TBoardInfo board{};
    ASSERT_EQ(GetBoardInfo(0, &board), ORBENTIX_OK);
    EXPECT_EQ(board.CardType, 17);
    TCardDescriptor descriptor{};
    GetCardInfo(0, &descriptor);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(descriptor.CardName) + 1, descriptor.CardName[0]).find("AD16-2000"),
              std::string::npos);
    EXPECT_EQ(descriptor.ADChannelCount, 16);
    CloseCard(0);
}

TEST_F(Unplug, TransientDriverErrorsAreRiddenOut) {
    PlugWithImages({12});
    sim->SetBackgroundStreaming(true);
    ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
    uint32_t value = 0;
    for (const uint32_t transient : {err::Busy, err::BusyDrive, err::InvalidParameter}) {
        sim->FailRequest(protocol::request::BulkWrite, transient);
        EXPECT_EQ(ReadRegister(0, 39, &value), ORBENTIX_ERR_TRANSFER) << transient;
        EXPECT_TRUE(IsCardOpen(0)) << transient;
        EXPECT_EQ(ReadRegister(0, 39, &value), ORBENTIX_OK) << transient;
    }
    // A stream rides out up to five failed status requests in a row.
    Streaming();
    sim->FailRequest(protocol::request::StreamStatus, err::GenFailure, 5);
    uint16_t words[2 * 100];
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (GetStreamLevel(0, ORBENTIX_STREAM_AD) < 100 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(GetDataStream(0, ORBENTIX_STREAM_AD, 100, words), ORBENTIX_OK);
    EXPECT_FALSE(acquisition::AcquisitionAt(0)->Processor->Broken());
    EXPECT_EQ(StopAcquisition(0), ORBENTIX_DONE);
}

}  // namespace
}  // namespace orbentix::testing
