// The calibration panels on simulated cards: what a card selection loads, what each button
// sends, what the Saves leave in the EEPROM, and that a restarted window finds it again.

#include <QComboBox>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ad_calibration_panel.h"
#include "calibration_codes.h"
#include "converter_settings.h"
#include "da_calibration_panel.h"
#include "level1/level1.h"
#include "radio_group.h"
#include "run_control_panel.h"
#include "settings_tabs.h"
#include "tests.h"
#include "window_fixture.h"
#include "window_clock.h"

namespace {


// Reads byte by byte through the public call, so the tests see what is really stored and not the
// window's copy. Addresses are cut to 16 bits.
std::vector<uint8_t> Eeprom(int32_t slot, uint32_t address, int count) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(ReadEepromByte(slot, static_cast<uint16_t>(address + i)));
    return bytes;
}

// Start of the configuration block, to which the tests add their offsets. The entry value is
// required by the call and dropped here.
uint32_t ConfigBase(int32_t slot) {
    uint32_t base = 0;
    int32_t entry = 0;
    GetCalibrationLayout(slot, &base, &entry);
    return base;
}

// Finds the edit by its object name and returns what the window displays, which may differ from
// the value in Context when a panel was not refreshed.
QString Text(TWindow& window, const QString& edit) { return window.control<QLineEdit>(edit)->text(); }

// A test clock that moves 250 ms at each look, and notes whether Save stayed locked meanwhile.
struct TSteppingClock {
    // The tick source captures this object's address, so the clock has to stay where it was built
    // for as long as the source is set.
    explicit TSteppingClock(QPushButton* watched) {
        SetTickSource([this, watched] {
            // Sampled at each look at the clock, that is, while the Save is waiting. One look with
            // the button enabled is enough to clear the flag for good.
            if (watched->isEnabled()) lockedThroughout = false;
            return now += 250;
        });
    }
    // Removes the source before the object it refers to goes away.
    ~TSteppingClock() { SetTickSource({}); }
    uint32_t now = 1000;
    bool lockedThroughout = true;
};

}  // namespace

// Each test builds its own TWindow from a list of card types, the first in slot 0. The simulated
// cards keep their EEPROM in the data directory that init sets, so a second window within one test
// finds what the first one saved, while the next test starts fresh.
class CalibrationTest : public QObject {
    Q_OBJECT
private slots:
    // The A/D tab shows its groups whole without scrolling; only the PCM groups of the 24-bit
    // card make it scroll, and then to their bottom.
    void ADTabShowsItsGroupsWhole() {
        // 15 is the 24-bit card and the only one of the three that shows the PCM groups.
        for (const char* type : {"6", "17", "15"}) {
            TWindow window(type);
            TSettingsTabs& tabs = window.form().Settings();
            // The tab has to be the current one, otherwise its contents are not visible and the
            // scroll bars say nothing.
            tabs.PageControl1->setCurrentWidget(tabs.tsAD);
            auto* scroll = window.control<QScrollArea>("sbADCalibration");
            QVERIFY(QTest::qWaitForWindowExposed(&window.form()));
            QCoreApplication::processEvents();  // the tab laid out
            const bool pcm = window.form().Converters().PcmGroupsShown();
            QCOMPARE(pcm, std::string(type) == "15");
            QCOMPARE(scroll->verticalScrollBar()->isVisible(), pcm);
            QVERIFY2(!scroll->horizontalScrollBar()->isVisible(), type);
            const QWidget* lowest = pcm ? static_cast<QWidget*>(window.form().Converters().grpPCM_ADC0_L)
                                        : window.control<QWidget>("grpADAbgleich");
            // The lowest group must end inside the scrolled widget; a group reaching beyond it
            // would be cut off even when scrolled to the bottom.
            QVERIFY2(lowest->geometry().bottom() < scroll->widget()->height(), type);
        }
    }

    // Every test starts with factory-fresh simulated cards of its own.
    void init() {
        previous_ = qgetenv("ORBENTIX_DATA_DIR");
        data_ = std::make_unique<QTemporaryDir>();
        // Has to be set before a test creates its window, because the cards are set up from there.
        qputenv("ORBENTIX_DATA_DIR", data_->path().toLocal8Bit());
    }
    void cleanup() {
        // Qt Test runs this after a failed test too, so the variable does not keep pointing to the
        // removed directory. The test's windows are local and already gone.
        qputenv("ORBENTIX_DATA_DIR", previous_);
        data_.reset();
    }

    void EncodingsAndTrimWords() {
        // A set bit 7 means positive here: 0x85 is +5 and 0x05 is -5. Zero therefore has two
        // codes, 0x80 and 0x00.
        const std::array<std::pair<int32_t, int32_t>, 4> signMagnitude{{{0x80, 0}, {0x85, 5}, {0x05, -5}, {0x00, 0}}};
        for (const auto& [stored, value] : signMagnitude) QCOMPARE(DecodeSignMagnitude(stored), value);
        QCOMPARE(EncodeSignMagnitude(-127), 0x7F);
        QCOMPARE(EncodeSignMagnitude(127), 0xFF);
        // The second argument is the number of codes: from half of it upwards it is subtracted,
        // 0xFF - 256 = -1. A value outside the range, like 0x1234 for 256, comes back unchanged.
        QCOMPARE(DecodeTwos(0xFF, 256), -1);
        QCOMPARE(DecodeTwos(0x1FF, 512), -1);
        QCOMPARE(DecodeTwos(0x100, 512), -256);
        QCOMPARE(DecodeTwos(0x1234, 256), 0x1234);
        QCOMPARE(EncodeTwos(-2, 512), 0x1FE);

        // The top byte combines the register and the channel, the low bits hold the trim in two's
        // complement. For channel 2 that is 0x20 + 2 for the gain and 0x28 + 2 for the offset,
        // with -1 as six bits (0x3F) or eight bits (0xFF).
        QCOMPARE(*DAGainTrimWord(ORBENTIX_DAC_AD5764, 2, -1), 0x22003Fu);
        QCOMPARE(*DAOffsetTrimWord(ORBENTIX_DAC_AD5764, 2, -1), 0x2A00FFu);
        // The offset of this chip has nine bits, so -256 becomes 0x100.
        QCOMPARE(*DAOffsetTrimWord(ORBENTIX_DAC_BB8734, 1, -256), 0x090100u);
        QCOMPARE(*DAGainTrimWord(ORBENTIX_DAC_BB8718, 3, 127), 0x1B007Fu);
        // A converter code without trim registers yields no word. Callers must test the result
        // before they dereference it.
        QVERIFY(!DAGainTrimWord(1, 0, 5));
    }

    // Which controls a card allows, by its front-end type (cards of later series keep the type
    // in a higher byte of FRONTEND_ID: 6 reads 0x600, 17 reads 0x11000000).
    void ControlsFollowTheFrontEndType() {
        struct Case {
            const char* card;
            bool enabled, potiButtons, potiSave;
            QStringList labels;
        };
        // The potentiometer columns are separate from the enabled column because cards 6, 17 and
        // 15 allow calibration and still start with their step buttons locked. On card 6 a running
        // stream unlocks them, see AutomaticRunUnlocksLiveTrimming.
        const Case cases[] = {
            {"1", true, true, true, {"n/a", "n/a", "Gain", "Offset"}},
            {"6", true, false, false, {"Offset Sim0", "Offset Sim1", "Gain 0", "Gain 1"}},
            {"17", true, false, false, {"Offset Sim0", "Offset Sim1", "Gain 0", "Gain 1"}},
            {"15", true, false, false, {"Ref DIFF", "Ref ADC1", "Ref DAC0", "Ref ADC0"}},
            {"9", false, false, false, {"n/a", "n/a", "Gain", "Offset"}},
        };
        for (const Case& c : cases) {
            TWindow window(c.card);
            TADCalibrationPanel& ad = window.form().ADCalibration();
            TDACalibrationPanel& da = window.form().DACalibration();
            QCOMPARE(window.form().Context().CalibrationEnabled, c.enabled);
            QCOMPARE(ad.ADPotiUp[3]->isEnabled(), c.potiButtons);
            // Potentiometer 0 is locked after selection on every card listed, also on card 1,
            // where the step buttons of potentiometer 3 are enabled.
            QVERIFY(!ad.ADPotiUp[0]->isEnabled());
            QVERIFY(!ad.ADPotiValue[0]->isEnabled());
            QCOMPARE(ad.SaveADPoti->isEnabled(), c.potiSave);
            QCOMPARE(ad.Button39->isEnabled(), c.enabled);
            QCOMPARE(da.FineGainDAC_Up->isEnabled(), c.enabled);
            QCOMPARE(da.SaveDAAbgleich->isEnabled(), c.enabled);
            QVERIFY(!da.FineGainDAC->isEnabled());
            QStringList labels;
            for (QLabel* label : ad.PotiLabel) labels << label->text();
            QCOMPARE(labels, c.labels);
        }
    }

    // Card 6 (protocol 1, no boot sequence yet): the bytes after the configuration block.
    void SelectionLoadsTheBaseLayout() {
        TWindow window("6");
        // The last two are plain unsigned bytes, 0x82 and 0x83.
        const std::array<const char*, 4> potis{"0", "1", "130", "131"};  // 0x80, 0x81 sign-magnitude
        for (int k = 0; k < 4; ++k) QCOMPARE(Text(window, QString("ADPoti%1Value").arg(k)), QString(potis[k]));
        // Sign-magnitude has no code for -128, so the lower limit is -127. Potentiometer 2 is
        // unsigned and goes up to 255.
        QCOMPARE(window.form().Context().FADCalibration[0][0][0].Lower, -127);
        QCOMPARE(window.form().Context().FADCalibration[0][0][2].Upper, 255);
        QCOMPARE(Text(window, "FineGainDAC"), QString("-128"));  // 0x80 two's complement
        QCOMPARE(Text(window, "OffsetDAC"), QString("124"));     // 0x7C, bit 8 clear
        QCOMPARE(Text(window, "edtADCSCLKDelay"), QString("5"));
        QVERIFY(window.form().ADCalibration().rbtnADC16Bit->isChecked());
        QVERIFY(!window.form().ADCalibration().rbtnADC24Bit->isEnabled());
        // Choosing a channel reloads both edits. Channel 3 has the bytes 0x83 and 0x7F: 131 - 256
        // = -125, and 127.
        window.control<QComboBox>("ComboBox3")->setCurrentIndex(3);
        QCOMPARE(Text(window, "FineGainDAC"), QString("-125"));
        QCOMPARE(Text(window, "OffsetDAC"), QString("127"));
    }

    // Card 15: the 24-bit set-up, and the PCM4220 boxes from the registers (crossed captions).
    void TwentyFourBitCardShowsItsConverterBoxes() {
        TWindow window("15");
        TConverterSettings& converters = window.form().Converters();
        QVERIFY(converters.PcmGroupsShown());
        QVERIFY(window.form().ADCalibration().rbtnADC24Bit->isChecked());
        QVERIFY(window.form().Run().RadioButton6->isChecked());
        QCOMPARE(window.form().Run().Edit33->text(), QString("48000"));
        // The title differs from the object name on purpose of this check: the group named R
        // carries the caption for L, yet the boxes inside it keep the R names. Look controls up by
        // name, not by caption.
        QCOMPARE(window.control<QGroupBox>("grpPCM_ADC1_R")->title(), QString("1L"));
        QVERIFY(window.control<QGroupBox>("grpPCM_ADC1_R")->findChild<QCheckBox*>("chkADC1_R_GAIN"));

        // Sets bits 0, 4, 11, 12 and 13. Bit 11 is shared by both DF boxes, which is why twelve
        // boxes cover eleven bits.
        SetRegister(0, ORBENTIX_REG_PCM4220_ADC0, 0x3811);  // right gain, left gain, DF, oversampling bits
        SetRegister(0, ORBENTIX_REG_PCM4220_ADC1, 0x0200);  // left HP
        TCardDescriptor card{};
        GetCardInfo(0, &card);
        // The registers were changed behind the window's back. Showing the card again makes the
        // boxes load from them.
        window.form().ShowSelectedCard(0, card);
        QVERIFY(window.control<QCheckBox>("chkADC0_R_GAIN")->isChecked());
        QVERIFY(window.control<QCheckBox>("chkADC0_L_Gain")->isChecked());
        QVERIFY(window.control<QCheckBox>("chkADC0_R_DF")->isChecked());
        QVERIFY(window.control<QCheckBox>("chkADC0_L_DF")->isChecked());
        QVERIFY(!window.control<QCheckBox>("chkADC0_R_SE")->isChecked());
        QVERIFY(window.control<QCheckBox>("chkADC1_L_HP")->isChecked());
        QCOMPARE(GetRegister(0, ORBENTIX_REG_PCM4220_ADC0), 0x3811u);  // rewritten from the boxes, unchanged

        // All twelve boxes clear: bits 0..9 and 11 go, bit 10 and the upper bits stay.
        for (QCheckBox* box : converters.PcmBox[0]) {
            // Without the blocker each setChecked would emit its signals. The explicit
            // grpPCM_Click further down is meant to be the write under test.
            const QSignalBlocker quiet(box);
            box->setChecked(false);
        }
        // Bit 11 is already clear here. Clearing bits 0 to 9 as well turns 0xF7FF into 0xF400, so
        // bit 10 and bits 12 to 15 prove that bits without a box survive.
        SetRegister(0, ORBENTIX_REG_PCM4220_ADC0, 0x0000F7FF);
        converters.grpPCM_Click(0);
        QCOMPARE(GetRegister(0, ORBENTIX_REG_PCM4220_ADC0), 0x0000F400u);
        TBoardInfo board{};
        // The board information has to follow the register, or the setting shown there would be
        // stale.
        GetBoardInfo(0, &board);
        QCOMPARE(board.Pcm4220Adc0Setting, 0x0000F400u);
        window.control<QCheckBox>("chkADC0_R_HP")->click();
        // The box stands for bit 8: 0xF400 + 0x0100.
        QCOMPARE(GetRegister(0, ORBENTIX_REG_PCM4220_ADC0), 0x0000F500u);
    }

    void PotentiometerButtonsWriteTheirWords() {
        TWindow window("6,1");
        TADCalibrationPanel& ad = window.form().ADCalibration();
        auto& potis = window.form().Context().FADCalibration[0][0];
        // QPushButton::click does nothing on a disabled button, and these are locked after
        // selection.
        ad.SetPotiButtonsEnabled(true);
        // SET_POTI2 holds two potentiometers, 0 in the low byte and 1 in the high byte. The preset
        // value shows that a step replaces its own byte and keeps the other: 4 + 1 is 0x85, so
        // 0x1234 becomes 0x1285.
        SetRegister(0, ORBENTIX_REG_SET_POTI2, 0x1234);
        potis[0].Current = 4;
        ad.ADPotiUp[0]->click();
        QCOMPARE(Text(window, "ADPoti0Value"), QString("5"));
        QCOMPARE(GetRegister(0, ORBENTIX_REG_SET_POTI2), 0x1285u);
        SetRegister(0, ORBENTIX_REG_SET_POTI2, 0x1234);
        potis[1].Current = 0;
        ad.ADPotiDown[1]->click();
        QCOMPARE(potis[1].Current, -1);
        // -1 in sign-magnitude is 0x01, and the low byte 0x34 stays.
        QCOMPARE(GetRegister(0, ORBENTIX_REG_SET_POTI2), 0x0134u);
        potis[2].Current = 255;
        uint64_t next = 0;
        // This first call moves the position past the lines logged so far, so the next one returns
        // just what the click wrote.
        NewDebugLines(next);
        ad.ADPotiUp[2]->click();  // at its limit: the same word again
        QCOMPARE(potis[2].Current, 255);
        QCOMPARE(LinesStartingWith(NewDebugLines(next), "[ORBENTIX] set poti"),
                 std::vector<std::string>{"[ORBENTIX] set poti = 255 [000000FF]"});
        ad.ADPotiDown[3]->click();
        // Potentiometer 3 goes from its stored 131 to 130. The byte above the value selects the
        // wiper, here 1.
        QCOMPARE(GetRegister(0, ORBENTIX_REG_SET_POTI), 0x100u + 130);

        // Card 1 keeps potentiometers 0 and 1 on wipers 2 and 3 of SET_POTI.
        window.control<TRadioGroup>("RadioGroup1")->SetItemIndex(1);
        ad.SetPotiButtonsEnabled(true);
        ad.ADPotiDown[0]->click();
        // On this card the value is in two's complement, so the lower limit is -128 and the word
        // is 0x280. At the limit the value stays as it is.
        QCOMPARE(GetRegister(1, ORBENTIX_REG_SET_POTI), 0x200u | static_cast<uint32_t>(EncodeTwos(-128, 256)));  // at -128 already
        ad.ADPotiUp[1]->click();
        // The stored byte 0x81 is -127 here, so one step up gives -126, which is 0x82.
        QCOMPARE(GetRegister(1, ORBENTIX_REG_SET_POTI), 0x300u | 0x82);  // -127 + 1
    }

    void DefaultAndResetChangeOnlyTheWindow() {
        TWindow window("12");
        TADCalibrationPanel& ad = window.form().ADCalibration();
        const float some[ORBENTIX_LSB_CORRECTIONS] = {0.25f, -0.5f, 1.0f};
        SetLsbCorrection(0, some);
        // Kept to show that Default alters the displayed values without sending them to the card.
        const uint32_t potiWord = GetRegister(0, ORBENTIX_REG_SET_POTI);
        ad.Button39Click();
        QCOMPARE(Text(window, "ADPoti0Value"), QString("0"));
        QCOMPARE(Text(window, "ADPoti1Value"), QString("17"));
        QCOMPARE(Text(window, "ADPoti2Value"), QString("193"));
        QCOMPARE(Text(window, "ADPoti3Value"), QString("60"));
        float corrections[ORBENTIX_LSB_CORRECTIONS];
        GetLsbCorrection(0, corrections);
        // Default also clears the corrections set above, although they do not belong to the
        // potentiometers.
        for (float c : corrections) QCOMPARE(c, 0.0f);
        QCOMPARE(GetRegister(0, ORBENTIX_REG_SET_POTI), potiWord);
        // Reset goes back to the stored values, so what Default put into the edits must not have
        // touched them.
        ad.ResetADPotiClick();
        const std::array<const char*, 4> stored{"0", "1", "130", "131"};
        for (int k = 0; k < 4; ++k) QCOMPARE(Text(window, QString("ADPoti%1Value").arg(k)), QString(stored[k]));
    }

    // Card 1: neither input potentiometers nor 24 bits; firmware above 2099 but protocol 0, so
    // the entries are written and no boot sequence can be.
    void PotiSaveWritesBothLayoutsAndPauses() {
        TWindow window("1");
        TADCalibrationPanel& ad = window.form().ADCalibration();
        auto& potis = window.form().Context().FADCalibration[0][0];
        potis[0].Current = -5;  // not stored: potentiometers 0 and 1 come from 2 and 3
        potis[2].Current = 200;
        potis[3].Current = 30;
        const uint32_t base = ConfigBase(0);
        {
            // Built after the window, so the window's start-up does not use up ticks. The inner
            // scope removes the clock once the Save has returned.
            TSteppingClock clock(ad.SaveADPoti);
            ad.SaveADPoti->click();
            QVERIFY(clock.lockedThroughout);
            // At 250 ms a look, 4 s take at least 16 looks, so lockedThroughout rests on many
            // samples.
            QVERIFY(clock.now - 1000 >= 4000);
        }
        // The values of potentiometers 2 and 3 appear twice, and the -5 set above appears nowhere.
        QCOMPARE(Eeprom(0, base + 440, 6), (std::vector<uint8_t>{200, 30, 0xFF, 0xFF, 200, 30}));
        // Entries lie 8 bytes apart and begin with 0x01, the wiper and the value. The values 200
        // and 30 go to wipers 0 and 1 and again to 2 and 3.
        QCOMPARE(Eeprom(0, 0x1B00, 3), (std::vector<uint8_t>{0x01, 0x00, 200}));
        QCOMPARE(Eeprom(0, 0x1B08, 3), (std::vector<uint8_t>{0x01, 0x01, 30}));
        QCOMPARE(Eeprom(0, 0x1B10, 3), (std::vector<uint8_t>{0x01, 0x02, 200}));
        QCOMPARE(Eeprom(0, 0x1B18, 3), (std::vector<uint8_t>{0x01, 0x03, 30}));
        // No boot sequence: a written one starts with the letters S and Q.
        QCOMPARE(Eeprom(0, 0x1C00, 1), std::vector<uint8_t>{0xFF});
        // The Save also updates the values Reset returns to, with the value taken over from
        // potentiometer 2.
        QCOMPARE(potis[0].Stored, 200);
        QVERIFY(ad.SaveADPoti->isEnabled());
        QVERIFY(ad.ADPotiUp[0]->isEnabled());
        QVERIFY(window.form().Run().Button1->isEnabled());
        QCOMPARE(window.form().statusBar()->currentMessage(), QString("Abgleich gespeichert"));
    }

    // Card 13 (protocol 2, input potentiometers): the Save leaves entries and a boot sequence,
    // and a restarted window loads them and finds the card set up with them.
    void PotiSaveSurvivesARestart() {
        {
            TWindow window("13");
            auto& potis = window.form().Context().FADCalibration[0][0];
            potis[0].Current = -3;
            potis[1].Current = 12;
            potis[2].Current = 150;
            potis[3].Current = 99;
            TSteppingClock clock(window.form().ADCalibration().SaveADPoti);
            // Calls the handler directly, so the test does not depend on whether the button is
            // enabled.
            window.form().ADCalibration().SaveADPotiClick();
            // Both input potentiometers share one word, high byte first: +12 is 0x8C and -3 is
            // 0x03. The same word is stored in two entries.
            QCOMPARE(Eeprom(0, 0x1B10, 3), (std::vector<uint8_t>{0x01, 0x8C, 0x03}));
            QCOMPARE(Eeprom(0, 0x1B18, 3), (std::vector<uint8_t>{0x01, 0x8C, 0x03}));
            QCOMPARE(Eeprom(0, 0x1C00, 2), (std::vector<uint8_t>{'S', 'Q'}));
        }
        // The first window is closed by now. This one starts from the same data directory and so
        // stands for a restart of the program.
        TWindow window("13");
        const std::array<const char*, 4> shown{"-3", "12", "150", "99"};
        for (int k = 0; k < 4; ++k) QCOMPARE(Text(window, QString("ADPoti%1Value").arg(k)), QString(shown[k]));
        QCOMPARE(GetRegister(0, ORBENTIX_REG_SET_POTI2), 0x8C03u);  // put there by the card's boot sequence
    }

    // The potentiometers and the corrections are trimmed while a stream shows their effect.
    void AutomaticRunUnlocksLiveTrimming() {
        TWindow window("6");
        TADCalibrationPanel& ad = window.form().ADCalibration();
        TConverterSettings& converters = window.form().Converters();
        TRunControlPanel& run = window.form().Run();
        run.RadioButton6->click();
        run.Edit33->setText("1000");
        run.Button1->click();
        QVERIFY(ad.ADPotiUp[0]->isEnabled() && ad.ADPotiDown[3]->isEnabled());
        QVERIFY(converters.btnADC0SWCalibrationValue->isEnabled());
        // Both Saves stay locked while the stream runs; trimming live changes the card, not its
        // EEPROM.
        QVERIFY(!ad.SaveADPoti->isEnabled());
        QVERIFY(!window.form().DACalibration().SaveDAAbgleich->isEnabled());
        run.Button2->click();
        // Stopping restores the idle state: steps locked again, Saves available.
        QVERIFY(!ad.ADPotiUp[0]->isEnabled());
        QVERIFY(!converters.btnADC1SWCalibrationValue->isEnabled());
        QVERIFY(ad.SaveADPoti->isEnabled());
        QVERIFY(window.form().DACalibration().SaveDAAbgleich->isEnabled());
    }

    // The card follows its potentiometers: an offset and a gain stepped in are seen on the
    // running display, and stepped out again the reading is back where it was.
    void PotentiometersTrimWhatTheDisplayShows() {
        TWindow window("6");
        TADCalibrationPanel& ad = window.form().ADCalibration();
        SetOutput0(window, -500);  // +5.00 V
        StartAutomatic(window, "1000");
        QVERIFY(ShowsSoon(window, 5.0));
        // Lets the displayed value settle, since it is the reference for the four comparisons that
        // follow.
        QTest::qWait(400);
        const double before = window.Shown(0);
        const auto steps = [&ad](int poti, bool up, int count) {
            // Clicks the real buttons, so the steps also depend on the running stream having
            // enabled them.
            for (int i = 0; i < count; ++i) (up ? ad.ADPotiUp : ad.ADPotiDown)[poti]->click();
        };
        steps(0, true, 20);  // "Offset Sim0": 1 mV a step
        QVERIFY2(ShowsSoon(window, before + 0.020, 0.001), qPrintable(QString::number(window.Shown(0))));
        steps(0, false, 20);
        // The tolerance is half of one offset step, so a single step too many or too few would be
        // noticed.
        QVERIFY(ShowsSoon(window, before, 0.0005));
        steps(2, true, 10);  // "Gain 0": 0.02 % a step, 10 mV at 5 V
        // Ten steps are 0.2 %, which at 5 V is 10 mV.
        QVERIFY2(ShowsSoon(window, before + 0.010, 0.001), qPrintable(QString::number(window.Shown(0))));
        steps(2, false, 10);
        QVERIFY(ShowsSoon(window, before, 0.0005));
        window.form().Run().Button2->click();
    }

    void SaveOfAPulledCardSaysSo() {
        TWindow window("1");
        TADCalibrationPanel& ad = window.form().ADCalibration();
        SetSimulatedCardPlugged(0, false);
        TSteppingClock clock(ad.SaveADPoti);
        ad.SaveADPotiClick();
        QVERIFY(window.form().statusBar()->currentMessage().startsWith("Fehler: Abgleich nicht gespeichert"));
        // A failed Save must unlock the controls just as a successful one does, or the window
        // would stay blocked.
        QVERIFY(ad.SaveADPoti->isEnabled());
        QVERIFY(window.form().Button3->isEnabled());
    }

    void TrimButtonsWriteTheChipsWords() {
        struct Case {
            const char* card;
            int channel;
            bool gain, up;
            int32_t from, to;
            uint32_t word;
        };
        // Where from equals to, the trim is already at its limit: the value stays, but the word is
        // still sent. The words follow the layout checked in EncodingsAndTrimWords.
        const Case cases[] = {
            {"6", 2, true, false, 0, -1, 0x22003F},    // AD5764
            {"6", 2, false, false, 0, -1, 0x2A00FF},
            {"17", 1, false, false, -256, -256, 0x090100},  // BB8734, at its limit
            {"17", 0, true, true, 127, 127, 0x0C007F},
            {"4", 3, true, true, 126, 127, 0x1B007F},  // BB8718
        };
        for (const Case& c : cases) {
            TWindow window(c.card);
            TDACalibrationPanel& da = window.form().DACalibration();
            da.ComboBox3->setCurrentIndex(c.channel);
            // The start value is set behind the edit, so the edit checked below can only be right
            // if the click refreshed it.
            TDATrims& trims = window.form().Context().FDACalibration[0][c.channel];
            (c.gain ? trims.GainTrim : trims.OffsetTrim).Current = c.from;
            uint64_t next = 0;
            NewDebugLines(next);
            da.TrimClick(c.gain, c.up);
            QCOMPARE((c.gain ? trims.GainTrim : trims.OffsetTrim).Current, c.to);
            QCOMPARE(Text(window, c.gain ? "FineGainDAC" : "OffsetDAC"), QString::number(c.to));
            // Exactly one word per click, logged in decimal and as eight hex digits. The first
            // case gives 2228287 [0022003F].
            QCOMPARE(LinesStartingWith(NewDebugLines(next), "[ORBENTIX] DAC0_3"),
                     std::vector<std::string>{"[ORBENTIX] DAC0_3 = " + std::to_string(c.word) + " [" +
                                              QString("%1").arg(c.word, 8, 16, QChar('0')).toUpper().toStdString() + "]"});
        }
    }

    void DADefaultAndResetByChip() {
        TWindow window("17");
        TDACalibrationPanel& da = window.form().DACalibration();
        // A channel other than 0, so that the state after Reset can be told apart.
        da.ComboBox3->setCurrentIndex(2);
        da.btnDAAbgleichDefaultClick();
        for (const TDATrims& trims : window.form().Context().FDACalibration[0]) {
            QCOMPARE(trims.GainTrim.Current, 127);
            QCOMPARE(trims.OffsetTrim.Current, 17);
        }
        QCOMPARE(Text(window, "OffsetDAC"), QString("17"));
        // Channel 2 would read -126 and 126. The edits show channel 0 while the selection stays at
        // 2.
        da.btnDAAbgleichResetClick();  // stored 0x80+i and 0x7C+i, channel 0 shown
        QCOMPARE(Text(window, "FineGainDAC"), QString("-128"));
        QCOMPARE(Text(window, "OffsetDAC"), QString("124"));
        QCOMPARE(da.ComboBox3->currentIndex(), 2);
    }

    // Card 13 (AD5764, protocol 2): the first Save stores base-layout bytes and writes the boot
    // sequence; from then on the entries are in use, and a restart brings the trims back.
    void DASaveStoresByLayoutAndSurvivesARestart() {
        // Sets channel 0 directly, so the Saves are tested apart from the buttons and their
        // limits.
        const auto setTrims = [](TWindow& window, int32_t gain, int32_t offset) {
            TDATrims& trims = window.form().Context().FDACalibration[0][0];
            trims.GainTrim.Current = gain;
            trims.OffsetTrim.Current = offset;
        };
        {
            TWindow window("13");
            const uint32_t base = ConfigBase(0);
            setTrims(window, 40, 100);
            window.form().Context().FDACalibration[0][1].GainTrim.Current = -40;
            window.form().Context().FDACalibration[0][1].OffsetTrim.Current = -2;
            window.form().DACalibration().SaveDAAbgleichClick();
            // One gain byte and one offset byte per channel. The gain keeps its low five bits: 40
            // becomes 8, and -40, which is 0xD8, becomes 0x18. The offset -2 is 0xFE.
            QCOMPARE(Eeprom(0, base + 456, 4), (std::vector<uint8_t>{40 & 0x1F, 100, 0x18, 0xFE}));
            QCOMPARE(Eeprom(0, 0x1C00, 2), (std::vector<uint8_t>{'S', 'Q'}));
            setTrims(window, 5, -2);
            window.form().DACalibration().SaveDAAbgleichClick();
            // The entry holds the chip's trim word, lowest byte first: gain 5 on channel 0 is
            // 0x200005. The offset follows 8 bytes later as 0x2800FE.
            QCOMPARE(Eeprom(0, 0x1B40, 5), (std::vector<uint8_t>{0x02, 0x00, 0x05, 0x00, 0x20}));
            QCOMPARE(Eeprom(0, 0x1B48, 5), (std::vector<uint8_t>{0x02, 0x01, 0xFE, 0x00, 0x28}));
            QVERIFY(window.form().Run().Button1->isEnabled());
            QVERIFY(window.form().Button3->isEnabled());
        }
        TWindow window("13");
        // The values of the second Save, hence read from the entries. The base layout still got 40
        // and 100 from the first.
        QCOMPARE(Text(window, "FineGainDAC"), QString("5"));
        QCOMPARE(Text(window, "OffsetDAC"), QString("-2"));
    }

    void SoftwareCalibrationCorrectsAgainstTheReference() {
        TWindow window("6");
        TConverterSettings& converters = window.form().Converters();
        auto& channels = window.form().Context().FADChannels[0];
        // 20 V over 65536 codes with 0 V at 0x8000, so a code stands for (code - 32768) * 20 /
        // 65536 volts.
        for (auto& channel : channels) channel.LSBVoltage = 20.0 / 65536;
        channels[0].Average.Sum = 0x8000;  // 0 V
        converters.SWCalibrationClick(0);
        // The reference on channel 0 is checked first. At 0 V it lies outside the accepted range,
        // and the reason appears in the status text.
        QCOMPARE(window.form().StatusText(0), QString("ADC0 ref. out of range (ref:(+) 5.0 - 10.3V)"));

        // (57344 - 32768) * 20 / 65536 = 7.5, inside the range.
        channels[0].Average.Sum = 0xE000;  // 7.5 V
        // Codes for channels 1 to 5: half the reference code, the same code, an extreme one, and
        // the same code twice more.
        const uint32_t codes[] = {28672, 0xE000, 1, 0xE000, 0xE000};
        for (int c = 1; c <= 5; ++c) channels[c].Average.Sum = codes[c - 1];
        converters.SWCalibrationClick(0);
        QCOMPARE(window.form().StatusText(0), QString());
        float corrections[ORBENTIX_LSB_CORRECTIONS];
        GetLsbCorrection(0, corrections);
        const float q = static_cast<float>(15.0 / 28672);
        // The volts per code of the channel minus those of the reference, times two: (15 / 28672 -
        // 15 / 57344) * 2 is about 0.000523.
        QCOMPARE(corrections[1], static_cast<float>((q - 15.0 / 57344) * 2));
        QVERIFY(std::abs(corrections[1] - 0.000523f) < 1e-6f);
        // The channel reads the same code as the reference, so the difference is zero.
        QCOMPARE(corrections[2], 0.0f);
        // Code 1 would give a correction of about 30.
        QCOMPARE(corrections[3], 1.5f);  // clamped
        QCOMPARE(corrections[0], 0.0f);
    }

    void SclkDelayStepsWithinItsRangeAndSaves() {
        TWindow window("13");
        TConverterSettings& converters = window.form().Converters();
        TTrimSetting& delay = window.form().Context().FSclkDelay[0];
        delay.Current = 15;
        // 15 is the upper limit. The step leaves the value there but still writes it to the
        // register.
        converters.btnADCSCLKDelayIncClick();
        QCOMPARE(delay.Current, 15);
        QCOMPARE(GetRegister(0, ORBENTIX_REG_ADC_SCLK_DELAY), 15u);
        delay.Current = 0;
        converters.btnADCSCLKDelayDecClick();
        QCOMPARE(Text(window, "edtADCSCLKDelay"), QString("0"));
        // Stepping alone changes the register and the edit; the boot sequence is left to the Save.
        QCOMPARE(Eeprom(0, 0x1C00, 1), std::vector<uint8_t>{0xFF});
        converters.btnADCSCLKDelaySaveClick();  // 0 differs from the stored 5: boot sequence too
        QCOMPARE(Eeprom(0, ConfigBase(0) + 396, 2), (std::vector<uint8_t>{0, 0}));
        QCOMPARE(Eeprom(0, 0x1C00, 2), (std::vector<uint8_t>{'S', 'Q'}));
    }

private:
    // Owns the directory and deletes it with its contents when cleanup resets the pointer.
    std::unique_ptr<QTemporaryDir> data_;
    QByteArray previous_;
};

static RegisterWindowTest<CalibrationTest> registered;
#include "calibration_test.moc"
