#pragma once
// What differs between the converter families on the host side: how channels go into the
// conversion list, how the sample clock is divided, where the A/D words sit in a frame, and
// how a single conversion selects its channel. The rules as declared here are the plain
// family's, one 16-bit converter multiplexed over the list (multiplexed_converter.cpp); each
// other family overrides where it differs, in a file of its own. The callers take the rules
// from the board once per call (once per preparation for the stream), never per sample.

#include <cstdint>

#include "acquisition/acquisition_slot.h"
#include "card/board.h"
#include "card/card_types.h"

namespace orbentix::acquisition {

class TConverterRules {
public:
    virtual ~TConverterRules() = default;

    // ---- the scan list
    // The control word of a channel, for the conversion list and a single conversion alike;
    // ORBENTIX_ERR_NOT_POSSIBLE for a mode the channel cannot take.
    virtual int32_t ChannelWord(const card::TBoard& board, uint32_t channel, int32_t gain, int32_t mode,
                                uint32_t* word) const;
    // Whether the scan list keeps what it needs of this channel.
    virtual bool TakesScanChannel(int32_t channel) const;
    virtual void AddScanEntry(int32_t slot, TAcquisitionSetup& acq, int32_t channel, int32_t gain,
                              uint32_t word) const;
    virtual void ClearScanList(int32_t slot) const;
    // Writes the conversion list to the card (AMC_SIZE, AMC_DATA) and allocates the A/D FIFO
    // (false when that fails); sets `seconds`, the default of the kernel buffer's length.
    virtual bool ProgramList(int32_t slot, TAcquisitionSlot& acq, card::TBoard& board, int32_t& seconds) const;

    // ---- the sample clock
    virtual double TopSampleRate(const card::TBoard& board, int32_t channels) const;
    // How far above the top rate an asked rate is still taken.
    virtual double RateTolerance() const;
    // Chooses acq.DividerValue and acq.SampleRateHz for an asked rate, and writes the
    // family's own rate settings (the divider register is the caller's).
    virtual void ChooseDivider(int32_t slot, const card::TBoard& board, double rate, TAcquisitionSetup& acq) const;
    virtual double EffectiveSampleRate(const card::TBoard& board, const TAcquisitionSetup& acq) const;

    // ---- the frame
    // The A/D part leads the frame; otherwise TTL words, counters and A/D words follow in
    // that order.
    virtual bool AdPartLeads() const;
    // The two converters' words arrive interleaved and go back into scan order.
    virtual bool InterleavesConverters() const;
    // The stream sources and converters switched on at the start, and off at the stop.
    virtual void StartConversion(int32_t slot, card::TBoard& board, const TAcquisitionSlot& acq) const;
    virtual void StopConversion(int32_t slot, card::TBoard& board) const;
    // The counters placed in the frame by 16-bit sample slots join the stream.
    virtual void EnableCounterPart(int32_t slot, int32_t counters) const;

    // ---- single conversions
    virtual int32_t SelectSingleChannel(int32_t slot, uint32_t channel, int32_t gain, uint32_t word) const;
    virtual int32_t ChannelGainFactor(int32_t slot, int32_t channel, int32_t gain, double* factor) const;
};

const TConverterRules& ConverterRulesOf(card::TConverterFamily family);
inline const TConverterRules& ConverterRulesOf(const card::TBoard& board) {
    return ConverterRulesOf(card::ConverterFamilyOf(board));
}

// The other families' rules, one file each.
const TConverterRules& GroupedGainConverterRules();
const TConverterRules& DualConverterRules();
const TConverterRules& Pcm24BitConverterRules();

}  // namespace orbentix::acquisition
