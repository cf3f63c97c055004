/*
 * Follows a card slot from its first open to its last close, against simulated cards. The first
 * open asks the driver and reads the card's configuration, later opens only raise a count, and a
 * close returns the opens left. What identification leaves behind (adapter data, board, digital
 * I/O handler) is looked up by slot number afterwards. Each test plugs its cards before opening,
 * and clears the transcript where only the requests that follow should count.
 */
#include <gtest/gtest.h>

#include "acquisition/acquisition_slot.h"
#include "acquisition/measurement_processor.h"
#include "card/board.h"
#include "protocol/driver_requests.h"
#include "io/digital_io.h"
#include "level1/level1.h"
#include "support/sim_fixture.h"

namespace orbentix::testing {
namespace {

class CardSessions : public SimFixture {
protected:
    // EEPROM bytes read during the last steps: a sign that the card was identified.
    bool ReadConfiguration() {
        for (const auto& frame : sim->CommandFrames())
            if (frame.size() == 3 && frame[0] == 0x56) return true;
        return false;
    }
};

TEST_F(CardSessions, SlotsOutsideTheTableAreRefused) {
    Plug({6});
    EXPECT_EQ(OpenCard(17), 0);
    EXPECT_EQ(OpenCard(-1), 0);
    EXPECT_EQ(CloseCard(-1), 0);
    EXPECT_EQ(CloseCard(17), 0);
    EXPECT_EQ(CloseCard(3), 0);  // never opened
    EXPECT_EQ(driver::AdapterAt(3), nullptr);
    // The refusals come before the driver is asked anything.
    EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(CardSessions, FirstOpenIdentifiesLaterOpensCount) {
    Plug({6});
    ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
    EXPECT_TRUE(ReadConfiguration());
    const driver::TUSBAdapter& adapter = *driver::AdapterAt(0);
    EXPECT_STREQ(adapter.SerialText.data(), "2406-K9E-5660-1-0001");
    EXPECT_TRUE(adapter.CardInfoRead);
    EXPECT_EQ(card::BoardAt(0)->Descriptor.ADChannelCount, 12);
    EXPECT_NE(io::DigitalIOAt(0), nullptr);
    EXPECT_EQ(GetDigitalIOState(0), 4);
    EXPECT_EQ(Requests(protocol::request::DeviceOption).size(), 2u);  // open, then the I/O set-up

    sim->ClearTranscript();
    ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
    EXPECT_EQ(RequestCount(), 0u);
    // Two opens are counted, so the closes give 1, then 0. A further close on the closed slot
    // gives 0 again and changes nothing.
    EXPECT_EQ(CloseCard(0), 1);
    EXPECT_TRUE(IsCardOpen(0));
    EXPECT_EQ(CloseCard(0), 0);
    EXPECT_FALSE(IsCardOpen(0));
    EXPECT_EQ(CloseCard(0), 0);

    sim->ClearTranscript();
    ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);  // identified again after the close
    EXPECT_TRUE(ReadConfiguration());
}

TEST_F(CardSessions, OldFirmwareOpensUnidentified) {
    Plug({11});  // firmware 0.2.5
    sim->ClearTranscript();
    ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
    EXPECT_TRUE(IsCardOpen(0));
    EXPECT_FALSE(ReadConfiguration());
    EXPECT_FALSE(driver::AdapterAt(0)->CardInfoRead);
    EXPECT_EQ(io::DigitalIOAt(0), nullptr);
}

TEST_F(CardSessions, CardWithoutSerialTextGetsNoDigitalIO) {
    Plug({6});
    // Zeroed before the open, because the open is what reads the serial text from the EEPROM.
    sim->Card(0).SetEeprom(0x1000 + 289, 0);
    ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
    EXPECT_TRUE(driver::AdapterAt(0)->CardInfoRead);
    EXPECT_EQ(io::DigitalIOAt(0), nullptr);
    // With no handler the state query still answers OK, while the reset is refused.
    EXPECT_EQ(GetDigitalIOState(0), ORBENTIX_OK);
    EXPECT_EQ(ResetDigitalIO(0), ORBENTIX_ERR_ARGUMENT);
}

TEST_F(CardSessions, HardFailureDuringTheVersionQueriesLeavesTheSlotClosed) {
    Plug({6});
    // Set up after plugging and before opening, so the failure meets the open's own first bulk
    // write.
    sim->FailRequest(protocol::request::BulkWrite, platform::error::GenFailure);
    EXPECT_EQ(OpenCard(0), 0);  // and says so
    EXPECT_FALSE(IsCardOpen(0));
    // The slot has an adapter object even after the failed open, unlike a slot that was never
    // opened, where AdapterAt gives null.
    EXPECT_FALSE(driver::AdapterAt(0)->CardInfoRead);
    EXPECT_EQ(CloseCard(0), 0);
}

TEST_F(CardSessions, ResetSequenceOpensAndClosesEachCardOnce) {
    Plug({6});
    ResetSequence();
    EXPECT_EQ(Requests(protocol::request::DriverVersion).size(), 1u);  // one slot opened
    for (int32_t slot = 0; slot < 4; ++slot) EXPECT_FALSE(IsCardOpen(slot)) << slot;
    EXPECT_EQ(sim->OpenHandles(0), 0);
    EXPECT_TRUE(ReadConfiguration());

    Plug({6, 17, 3});
    ResetSequence();
    for (int32_t slot = 0; slot < 4; ++slot) EXPECT_FALSE(IsCardOpen(slot)) << slot;
    // The board keeps what identification found after the slot is closed again. Slot 2 is the
    // third card plugged, of type 3.
    EXPECT_EQ(card::BoardAt(2)->CardType, 3);
}

TEST_F(CardSessions, LastCloseEndsTheMeasurementProcessor) {
    Plug({6});
    ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
    ASSERT_EQ(OpenCard(0), ORBENTIX_DONE);
    auto* acq = acquisition::AcquisitionAt(0);
    // Put in place by hand, so the test needs no running acquisition to see when the processor is
    // dropped.
    acq->Processor = std::make_unique<acquisition::TMeasurementProcessor>(0);
    EXPECT_EQ(CloseCard(0), 1);
    EXPECT_NE(acq->Processor, nullptr);
    EXPECT_EQ(CloseCard(0), 0);
    EXPECT_EQ(acq->Processor, nullptr);
    EXPECT_NE(io::DigitalIOAt(0), nullptr);  // the digital I/O handler stays with the slot
}

}  // namespace
}  // namespace orbentix::testing
