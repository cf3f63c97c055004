// The window's records on simulated cards: a calibration Save is one record whose as-found is
// the card's EEPROM before it and whose as-left is the EEPROM after it, the next Save starts
// from that; "Historie" lists the card's runs; a recording is a run pointing at its file.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <vector>

#include "ad_calibration_panel.h"
#include "converter_settings.h"
#include "level1/level1.h"
#include "records_session.h"
#include "records_setting.h"
#include "run_control_panel.h"
#include "stream_monitor.h"
#include "tests.h"
#include "window_clock.h"
#include "window_fixture.h"

namespace records = orbentix::records;

namespace {

// A clock that moves 250 ms at each look: a Save's pauses pass at once.
struct TQuickClock {
    TQuickClock() {
        SetTickSource([this] { return now += 250; });
    }
    ~TQuickClock() { SetTickSource({}); }
    uint32_t now = 1000;
};

// The card's bytes of every area a calibration may change.
std::vector<records::TEepromArea> EepromAreas(int32_t slot) {
    uint32_t addresses[ORBENTIX_CALIBRATION_AREAS], sizes[ORBENTIX_CALIBRATION_AREAS];
    const int32_t count = GetCalibrationAreas(slot, addresses, sizes, ORBENTIX_CALIBRATION_AREAS);
    std::vector<records::TEepromArea> areas;
    for (int32_t a = 0; a < count; ++a) {
        records::TEepromArea& area = areas.emplace_back();
        area.Address = addresses[a];
        for (uint32_t i = 0; i < sizes[a]; ++i)
            area.Before.push_back(ReadEepromByte(slot, static_cast<uint16_t>(addresses[a] + i)));
    }
    return areas;
}

const records::TCalibrationValue* Value(const records::TRunRecord& run, const std::string& name) {
    const auto found = std::find_if(run.Calibration.begin(), run.Calibration.end(),
                                    [&](const auto& v) { return v.Name == name; });
    return found == run.Calibration.end() ? nullptr : &*found;
}

}  // namespace

class RecordsTest : public QObject {
    Q_OBJECT
private slots:
    void CalibrationSaveIsOneRecordOfTheEepromBeforeAndAfter() {
        TWindow window("6");
        TForm1& form = window.form();
        const auto before = EepromAreas(0);
        int32_t storedBefore[4];
        ReadPotentiometerEntries(0, storedBefore);
        const std::size_t earlier = RecordedRuns(records::TRunKind::Calibration).size();

        TADCalibrationPanel& ad = form.ADCalibration();
        ad.SetPotiButtonsEnabled(true);
        for (int i = 0; i < 3; ++i) ad.ADPotiUp[2]->click();  // "Gain 0"
        {
            TQuickClock clock;
            ad.SaveADPotiClick();
        }
        form.Records().WaitIdle();
        const auto after = EepromAreas(0);
        int32_t storedAfter[4];
        ReadPotentiometerEntries(0, storedAfter);
        QVERIFY(storedAfter[2] != storedBefore[2]);

        auto runs = RecordedRuns(records::TRunKind::Calibration);
        QCOMPARE(runs.size(), earlier + 1);
        const records::TRunRecord& run = runs.front();
        QCOMPARE(run.Outcome, records::TOutcome::Pass);
        QCOMPARE(run.Operator, std::string("Test Operator"));
        QCOMPARE(run.FrontEndType, std::optional<int32_t>(6));
        char serial[64] = "";
        ReadSerialText(0, serial, sizeof serial);
        QCOMPARE(run.Serial, std::string(serial));
        const records::TCalibrationValue* poti = Value(run, "potentiometer 2");
        QVERIFY(poti != nullptr);
        QCOMPARE(poti->AsFound, static_cast<double>(storedBefore[2]));
        QCOMPARE(poti->AsLeft, static_cast<double>(storedAfter[2]));
        // The card's single-precision corrections, each read back as the same float.
        float corrections[ORBENTIX_LSB_CORRECTIONS];
        GetLsbCorrection(0, corrections);
        for (int i = 0; i < ORBENTIX_LSB_CORRECTIONS; ++i)
            QCOMPARE(static_cast<float>(Value(run, "lsb correction " + std::to_string(i))->AsLeft), corrections[i]);
        QCOMPARE(Value(run, "lsb correction 0")->AsLeft, 1.5e-07);  // the simulated card's factory value
        // Every area the Save changed, with the card's bytes before and after; none it left alone.
        QVERIFY(!run.EepromAreas.empty());
        for (std::size_t a = 0; a < before.size(); ++a) {
            const auto kept = std::find_if(run.EepromAreas.begin(), run.EepromAreas.end(),
                                           [&](const auto& area) { return area.Address == before[a].Address; });
            const bool changed = before[a].Before != after[a].Before;
            QCOMPARE(kept != run.EepromAreas.end(), changed);
            if (!changed) continue;
            QVERIFY(kept->Before == before[a].Before);
            QVERIFY(kept->After == after[a].Before);
        }

        // The next Save starts where this one left the card.
        {
            TQuickClock clock;
            ad.SaveADPotiClick();
        }
        form.Records().WaitIdle();
        runs = RecordedRuns(records::TRunKind::Calibration);
        QCOMPARE(runs.size(), earlier + 2);
        QCOMPARE(Value(runs.front(), "potentiometer 2")->AsFound, static_cast<double>(storedAfter[2]));

        // Corrections given to the window but not saved are not the card's: the serial-clock
        // delay's Save finds and leaves the stored ones.
        float given[ORBENTIX_LSB_CORRECTIONS];
        for (float& c : given) c = 2e-6f;
        SetLsbCorrection(0, given);
        form.Context().FSclkDelay[0].Current = 7;
        form.Converters().btnADCSCLKDelaySaveClick();
        form.Records().WaitIdle();
        runs = RecordedRuns(records::TRunKind::Calibration);
        QCOMPARE(runs.size(), earlier + 3);
        QCOMPARE(Value(runs.front(), "sclk delay")->AsLeft, 7.0);
        for (int i = 0; i < ORBENTIX_LSB_CORRECTIONS; ++i) {
            const records::TCalibrationValue* c = Value(runs.front(), "lsb correction " + std::to_string(i));
            QCOMPARE(static_cast<float>(c->AsFound), corrections[i]);
            QCOMPARE(static_cast<float>(c->AsLeft), corrections[i]);
        }

        // "Historie" lists them for the card, newest first, and says where the last one went.
        auto* table = window.control<QTableWidget>("tblHistory");
        QVERIFY(WaitFor([&] { return table->rowCount() == static_cast<int>(earlier) + 3; }));
        QCOMPARE(table->item(0, 1)->text(), QString("calibration"));
        QCOMPARE(table->item(0, 2)->text(), QString("PASS"));
        QCOMPARE(table->item(0, 4)->text(), QString("Test Operator"));
        QVERIFY(window.control<QLabel>("lblHistoryState")->text().contains(QString::fromStdString(runs.front().Id)));
    }

    // The window's server setting: a PostgreSQL URL without a password, kept for the next start,
    // where ORBENTIX_RECORDS (the window's --records) still comes first.
    void ServerSettingKeepsNoPassword() {
        TWindow window("6");
        auto* edit = window.control<QLineEdit>("edtRecordsServer");
        auto* apply = window.control<QPushButton>("btnRecordsServer");
        auto* state = window.control<QLabel>("lblHistoryState");
        struct Case {
            const char* url;
            const char* told;
            const char* kept;
        };
        const Case cases[] = {
            {"postgresql://line@records-db/records", "gilt ab dem nächsten Start", "postgresql://line@records-db/records"},
            {"postgresql://line:geheim@records-db/records", "Passwort", "postgresql://line@records-db/records"},
            {"mysql://line@records-db/records", "Keine PostgreSQL-Adresse", "postgresql://line@records-db/records"},
            {"", "gilt ab dem nächsten Start", ""},
        };
        for (const Case& c : cases) {
            edit->setText(c.url);
            apply->click();
            QVERIFY2(state->text().contains(QString::fromUtf8(c.told)), qPrintable(state->text()));
            QCOMPARE(SavedRecordsServer(), QString(c.kept));
        }
        SaveRecordsServer("postgresql://line@records-db/records");
        qputenv("ORBENTIX_RECORDS", "postgresql://other@db/records");
        QCOMPARE(RecordsServer(), QString("postgresql://other@db/records"));
        qunsetenv("ORBENTIX_RECORDS");
        QCOMPARE(RecordsServer(), QString("postgresql://line@records-db/records"));
        SaveRecordsServer("");
    }
};

static RegisterWindowTest<RecordsTest> registered;

#include "records_test.moc"
