#pragma once
// What the window's panels share: which card is selected, what it has, the records of every
// slot's channels and calibration, and the settings of the next run. The main window owns one;
// each panel receives it instead of the main window, so that no panel reaches another's widgets.

#include <array>
#include <cstdint>
#include <vector>

#include "channel_records.h"

struct TWindowContext {
    // The card list: the slot of each item, and the item chosen (-1: none).
    std::vector<int32_t> ItemSlots;
    int SelectedItem = -1;
    // The card slot of the selected item, -1 without one.
    int32_t SelectedSlot() const { return SlotOfItem(SelectedItem); }
    // The slot behind an item of the card list.
    int32_t SlotOfItem(int item) const {
        return item >= 0 && item < static_cast<int>(ItemSlots.size()) ? ItemSlots[static_cast<std::size_t>(item)] : -1;
    }

    // What the selected card has, as its panels show it.
    int32_t FADCount = 0;
    int32_t FDACount = 0;
    int32_t FCTCount = 0;
    int32_t FTTLCount = 0;
    bool FPeldrixModel = false;
    // The card's calibration can be trimmed and saved from the calibration tabs.
    bool CalibrationEnabled = false;
    // "Messart": 0 ground-referenced, 1 differential; chosen for the next run and its readings.
    int32_t InputMode = 0;
    // The TTL ports PA..PD the user made outputs ("TTL Ausgänge").
    std::array<bool, 4> TTLOutputPorts{};
    // The D/A converter the D/A calibration shows, -1 before there is one.
    int32_t DACalibrationChannel = -1;

    // Per slot.
    TChannelTable FADChannels{};
    TADCalibrationTable FADCalibration{};
    TDACalibrationTable FDACalibration{};
    TSclkDelayTable FSclkDelay{};

    // The automatic mode's rate (stepped on the benchmark tab) and its display block, in scans.
    uint32_t SampleRate = 0;
    int32_t StreamBlockSize = 0;
};
