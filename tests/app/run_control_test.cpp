// Run control: Start and Stop in both modes, single values in volts from the looped-back D/A
// outputs, the binary texts, the rate edit, the TTL ports during a run, the channel settings
// and the UART test.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include "ad_panel.h"
#include "level1/level1.h"
#include "radio_group.h"
#include "run_control_panel.h"
#include "settings_tabs.h"
#include "tests.h"
#include "ttl_panel.h"
#include "window_fixture.h"

class RunControlTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void RateEditReadsItsLeadingNumber() {
        const std::pair<const char*, uint32_t> cases[] = {
            {"0", 1}, {"1", 1}, {"9", 9}, {"1000", 1000}, {"300000", 250000}, {"1500 Hz", 1500},
            {"-5", 250000}, {"", 1}, {"$FF", 255}, {"0x100", 256}, {"12abc", 12}, {"abc", 1}};
        for (const auto& [text, rate] : cases) QCOMPARE(RateFromText(text), rate);
    }

    void CodesShowAsVoltsAndBinary() {
        sADCChannel bipolar;
        QCOMPARE(VoltsText(CodeToVolts(32768, bipolar, 0)), QString("+0.0000"));
        QCOMPARE(VoltsText(CodeToVolts(0, bipolar, 0)), QString("-10.0000"));
        QCOMPARE(VoltsText(CodeToVolts(65535, bipolar, 0)), QString("+9.9997"));
        // The converter is bipolar in either range: a unipolar channel only has other limits.
        sADCChannel unipolar;
        unipolar.Range = 0;
        unipolar.MinVoltage = 0.0;
        QCOMPARE(VoltsText(CodeToVolts(0, unipolar, 0)), QString("-10.0000"));
        QCOMPARE(VoltsText(CodeToVolts(49152, unipolar, 0)), QString("+5.0000"));
        QCOMPARE(ShiftCodeForBinary(0x1234, 12), 0x812u);
        QCOMPARE(BinaryText24(0x812), QString("00000 00-00-0001 00000010 010"));
        QCOMPARE(BinaryText24(0), QString("00000 00-00-0000 00000000 000"));
        QCOMPARE(Code24ToVolts(0x000000), 0.0);
        QCOMPARE(Code24ToVolts(0xFFFFFF), 0.0);
        QCOMPARE(Code24ToVolts(0x7FFFFF), 10.0);
        QCOMPARE(Code24ToVolts(0x800000), -10.0);
    }

    void StartAndStopSwitchTheControlsInBothModes() {
        for (bool automatic : {false, true}) {
            TWindow window("6,17");
            TRunControlPanel& run = window.form().Run();
            (automatic ? run.RadioButton6 : run.RadioButton5)->click();
            QCOMPARE(run.Edit33->isEnabled(), automatic);
            run.Button1->click();
            QVERIFY(window.form().RunState().Running());
            QVERIFY(!run.Button1->isEnabled());
            QVERIFY(run.Button2->isEnabled());
            QVERIFY(!run.Button38->isEnabled());
            QVERIFY(!window.control<TRadioGroup>("RadioGroup1")->isEnabled());
            QVERIFY(!window.form().Settings().btnBenchmarkADSingle->isEnabled());
            QCOMPARE(run.tmrAD->isActive(), !automatic);
            QCOMPARE(run.Timer5->isActive(), automatic);
            QVERIFY(window.form().TTL().tmrTTL->isActive());  // the card has TTL lines
            if (automatic) QTRY_VERIFY_WITH_TIMEOUT(GetStreamLevel(0, ORBENTIX_STREAM_AD) >= 0, 1000);  // streaming
            run.Button2->click();
            QVERIFY(!window.form().RunState().Running());
            QVERIFY(run.Button1->isEnabled());
            QVERIFY(!run.Button2->isEnabled());
            QVERIFY(run.Button38->isEnabled());
            QVERIFY(window.control<TRadioGroup>("RadioGroup1")->isEnabled());
            QVERIFY(!run.tmrAD->isActive() && !run.Timer5->isActive() && !window.form().TTL().tmrTTL->isActive());
            QCOMPARE(GetStreamLevel(0, ORBENTIX_STREAM_AD), ORBENTIX_ERR_NOT_OPEN);  // no acquisition left
        }
    }

    void DifferentialWiringHalvesTheChannels() {
        TWindow window("17");
        TRunControlPanel& run = window.form().Run();
        run.RadioGroup2->setEnabled(true);
        run.RadioGroup2->SetItemIndex(1);
        run.Button1->click();
        QCOMPARE(window.form().Context().FADCount, 8);
        QVERIFY(window.control<QLineEdit>("Edit8")->isEnabled());
        QVERIFY(!window.control<QLineEdit>("Edit9")->isEnabled());
        run.Button2->click();
    }

    void SingleValuesShowTheLoopedBackOutput() {
        // The first D/A outputs are wired to the first inputs; a bar position is 10 mV.
        for (const char* type : {"6", "15", "17"}) {
            TWindow window(type);
            window.control<QSlider>("TrackBar1")->setValue(250);  // -2.50 V
            QCOMPARE(window.control<QLabel>("DAText1")->text(), QString("-2.50"));
            window.form().Run().Button1->click();
            window.form().Run().tmrADTimer();
            QVERIFY2(std::abs(window.Shown(0) + 2.5) < 0.01, qPrintable(QString("%1 shows %2").arg(type).arg(window.Shown(0))));
            window.control<QSlider>("TrackBar1")->setValue(-700);  // +7.00 V
            window.form().Run().tmrADTimer();
            QVERIFY2(std::abs(window.Shown(0) - 7.0) < 0.01, qPrintable(QString("%1 shows %2").arg(type).arg(window.Shown(0))));
            window.form().Run().Button2->click();
        }
    }

    void ShowBinaryShowsTheCodes() {
        TWindow window("6");
        TRunControlPanel& run = window.form().Run();
        run.chkShowBinary->setChecked(true);
        run.Button1->click();
        QVERIFY(window.form().Binary().isVisible());
        run.tmrADTimer();
        const QString hex = window.control<QLineEdit>("Edit1")->text();
        QCOMPARE(hex.size(), 8);
        bool ok = false;
        const uint32_t code = hex.toUInt(&ok, 16);
        QVERIFY(ok);
        QCOMPARE(window.form().Binary().Label[0]->text(), BinaryText24(ShiftCodeForBinary(code, 12)));
        run.Button2->click();
        window.form().Binary().hide();
    }

    // PB is wired back to PA: the PB output boxes show up in the PA input boxes while a run
    // goes, in either mode, on 4-bit and 8-bit ports, and also when the run before had PB as
    // an input.
    void TtlOutputBoxesDrivePortBSeenOnPortA() {
        struct Case {
            const char* type;
            bool automatic;
            bool runBeforeWithPBInput;
        };
        const Case cases[] = {{"17", false, false}, {"17", true, true}, {"6", false, false},
                              {"6", false, true},   {"6", true, false}, {"6", true, true}};
        for (const Case& c : cases) {
            const QString name = QString("type %1, %2%3").arg(c.type, c.automatic ? "Automatik" : "Einzelwerte",
                                                                c.runBeforeWithPBInput ? ", after a run with PB in" : "");
            TWindow window(c.type);
            TRunControlPanel& run = window.form().Run();
            if (c.runBeforeWithPBInput) {
                run.Button1->click();
                window.form().TTL().tmrTTLTimer();
                run.Button2->click();
            }
            (c.automatic ? run.RadioButton6 : run.RadioButton5)->click();
            window.control<QCheckBox>("chkPBDirectionOutput")->setChecked(true);
            window.control<QCheckBox>("CheckBox52")->setChecked(true);  // PB bit 0
            window.control<QCheckBox>("CheckBox50")->setChecked(true);  // PB bit 2
            run.Button1->click();
            // PA bits 0..3 are CheckBox8..CheckBox5 with either port width.
            const auto paShows = [&] {
                for (int bit = 0; bit < 4; ++bit)
                    if (window.control<QCheckBox>(QString("CheckBox%1").arg(8 - bit))->isChecked() != (bit == 0 || bit == 2))
                        return false;
                return true;
            };
            QVERIFY2(WaitFor(paShows), qPrintable(name));
            QVERIFY2(run.Button2->isEnabled(), qPrintable(name));  // still running
            run.Button2->click();
        }
    }

    void ChannelSettingsChangeWhatTheNextStartUses() {
        TWindow window("6");
        QTimer::singleShot(0, [] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            QCOMPARE(dialog->findChild<QComboBox*>("ComboBox1")->currentIndex(), 0);
            dialog->findChild<QComboBox*>("ComboBox1")->setCurrentIndex(2);  // 4x/100x
            dialog->findChild<QComboBox*>("ComboBox2")->setCurrentIndex(0);  // unipolar
            dialog->accept();
        });
        window.control<QPushButton>("Button20")->click();  // channel 15
        const sADCChannel& channel = window.form().Context().FADChannels[0][15];
        QCOMPARE(channel.Gain, 2);
        QCOMPARE(channel.Range, 0);
        window.form().Run().Button1->click();
        // This card switches the gain of channels 0..11 only (per group of six): channel 15
        // is measured as it comes. Unipolar sets the limits, not the volts.
        QCOMPARE(channel.Scale, 1.0);
        QCOMPARE(channel.Offset, 0.0);
        QCOMPARE(channel.MinVoltage, 0.0);
        QCOMPARE(channel.MaxVoltage, 10.0);
        window.form().Run().Button2->click();
        window.control<QPushButton>("Button37")->click();
        QCOMPARE(channel.Gain, 0);
        QCOMPARE(channel.Range, 1);
        QCOMPARE(channel.Scale, 1.0);
    }

    void UartTestMessageComesBackIntoTheDebugLines() {
        TWindow window("6");
        window.form().Run().Button1->click();
        uint64_t next = 0;
        char skipped[65536];
        while (ReadDebugLines(&next, skipped, sizeof skipped) > 0) {
        }
        window.form().Settings().btnTest->click();
        QString received;
        QElapsedTimer clock;
        clock.start();
        while (received.size() < 5 && clock.elapsed() < FaultMs) {
            QTest::qWait(5);
            char lines[4096];
            if (ReadDebugLines(&next, lines, sizeof lines) > 0)
                for (const QString& line : QString(lines).split('\n', Qt::SkipEmptyParts))
                    if (line.size() == 1) received += line;
        }
        QCOMPARE(received, QString("@7:T"));  // the line feed arrives as an empty line
        window.form().Run().Button2->click();
        QVERIFY(!window.form().Settings().tmrUART->isActive());
    }
};

static RegisterWindowTest<RunControlTest> registered;
#include "run_control_test.moc"
