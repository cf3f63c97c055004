// Start-up: the command line, the caption and size, the card list and the tabs.

#include <QApplication>
#include <QDialog>
#include <QStatusBar>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTabWidget>
#include <QTest>

#include "card_panel.h"
#include "level1/level1.h"
#include "radio_group.h"
#include "settings_tabs.h"
#include "startup.h"
#include "tests.h"
#include "window_fixture.h"

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void ResetSwitchIsTheFirstOrSecondParameterExactly() {
        struct Case {
            std::vector<const char*> parameters;
            bool reset;
        };
        const Case cases[] = {
            {{"-RESET"}, true},
            {{"x", "-RESET"}, true},
            {{"-RESET", "-RESET"}, true},
            {{"-reset"}, false},
            {{"x", "y", "-RESET"}, false},
            {{}, false},
            {{"--sim-cards", "6", "-RESET"}, true},  // the program's own options do not count
            {{"--debug", "x", "-RESET"}, true},
            {{"--records", "postgresql://line@db/records", "-RESET"}, true},
        };
        for (const Case& c : cases) {
            std::vector<char*> argv{const_cast<char*>("orbentix-testcenter")};
            for (const char* p : c.parameters) argv.push_back(const_cast<char*>(p));
            StartupOptions options;
            QVERIFY(ParseStartupOptions(static_cast<int>(argv.size()), argv.data(), options));
            QCOMPARE(options.reset, c.reset);
        }
        std::vector<char*> bad{const_cast<char*>("p"), const_cast<char*>("--bogus")};
        StartupOptions options;
        QVERIFY(!options.help);
        std::vector<char*> help{const_cast<char*>("p"), const_cast<char*>("--help")};
        QVERIFY(ParseStartupOptions(2, help.data(), options) && options.help);
        QVERIFY(!ParseStartupOptions(2, bad.data(), options));
        std::vector<char*> unfinished{const_cast<char*>("p"), const_cast<char*>("--sim-cards")};
        QVERIFY(!ParseStartupOptions(2, unfinished.data(), options));
        std::vector<char*> records{const_cast<char*>("p"), const_cast<char*>("--records"), const_cast<char*>("u")};
        QVERIFY(ParseStartupOptions(3, records.data(), options) && options.records == std::string("u"));
        QVERIFY(!ParseStartupOptions(2, records.data(), options));
    }

    void WindowListsTheCardsInSlotOrderAndSelectsTheFirst() {
        TWindow window("6,17");
        TForm1& form = window.form();
        QCOMPARE(form.windowTitle(), QString("Varnistello Orbentix Testcenter (simulierte Karten) 2018-07-24 "));
        QCOMPARE(form.size(), QSize(736, 711));
        TRadioGroup* cards = window.control<TRadioGroup>("RadioGroup1");
        QCOMPARE(cards->Count(), 2);
        QCOMPARE(cards->Item(0), QString("Varnistello AD12-225"));
        QCOMPARE(cards->Item(1), QString("Varnistello AD16-2000 Dual"));
        QCOMPARE(cards->ItemIndex(), 0);
        QCOMPARE(form.SelectedSlot(), 0);
        QVERIFY(form.Settings().TabVisible("tsTweak"));
        QVERIFY(form.Settings().TabVisible("tsVirtualUart"));
        QVERIFY(window.messages.empty());
        QVERIFY(IsCardOpen(0) && IsCardOpen(1));
    }

    void DamagedEepromImageIsToldInTheStatusBar() {
        QString serial;
        {
            TWindow first("6");  // the card keeps its image under its serial number
            serial = first.control<QLabel>("lblCardSerial")->text();
        }
        QFile damaged(QString::fromLocal8Bit(qgetenv("ORBENTIX_DATA_DIR")) + "/sim-eeprom/card-" + serial + ".eeprom");
        QVERIFY(damaged.exists());
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("not an image");
        damaged.close();
        TWindow window("6");
        const QString message = window.form().statusBar()->currentMessage();
        QVERIFY2(message.contains("is damaged (12 bytes instead of 8204); kept as "), qPrintable(message));
    }

    void ClosingTheWindowReleasesEverySlot() {
        { TWindow window("6,17"); }
        QVERIFY(!IsCardOpen(0));
        QVERIFY(!IsCardOpen(1));
    }

    void HilfeShowsTheReadmeNextToTheProgram() {
        TWindow window("6");
        QString shown;
        bool wide = true;
        QTimer::singleShot(0, [&] {
            auto* help = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(help != nullptr);
            auto* memo = help->findChild<QPlainTextEdit*>("Memo1");
            shown = memo->toPlainText();
            wide = memo->horizontalScrollBar()->maximum() > 0;  // lines wrap instead
            help->findChild<QPushButton*>("Button1")->click();  // "OK"
        });
        window.control<QPushButton>("Button4")->click();
        QVERIFY(shown.startsWith("Orbentix Testcenter"));
        QVERIFY(!wide);
        QVERIFY(window.messages.empty());

        const QString readme = QApplication::applicationDirPath() + "/README.TXT";
        QVERIFY(QFile::rename(readme, readme + ".away"));
        window.control<QPushButton>("Button4")->click();
        QVERIFY(QFile::rename(readme + ".away", readme));
        QCOMPARE(window.messages.size(), std::size_t{1});
        QVERIFY(window.messages[0].contains("README.TXT"));
    }

    // No card: the list stays empty, every channel panel is disabled, and the caption and the
    // status bar say that no card was found; Start has nothing to start.
    void WithoutCardsThePanelsAreDisabledAndSaySo() {
        TWindow window("");
        TForm1& form = window.form();
        QCOMPARE(window.control<TRadioGroup>("RadioGroup1")->Count(), 0);
        QCOMPARE(form.SelectedSlot(), -1);
        QCOMPARE(window.control<QLabel>("lblCardName")->text(), QString("---"));
        QCOMPARE(form.windowTitle(),
                 QString("Varnistello Orbentix Testcenter (simulierte Karten, keine Karte gefunden) 2018-07-24 "));
        QCOMPARE(form.StatusText(0), QString("Keine Karte gefunden"));
        QStringList enabled;
        const auto look = [&](const QString& name, int first, int last) {
            for (int k = first; k <= last; ++k)
                if (window.control<QWidget>(name.arg(k))->isEnabled()) enabled += name.arg(k);
        };
        look("Edit%1", 1, 32);
        look("TrackBar%1", 1, 8);
        look("Counter%1", 1, 5);
        look("CheckBox%1", 1, 32);
        look("CheckBox%1", 37, 68);
        for (const char* port : {"PA", "PB", "PC", "PD"}) look(QString("chk%1DirectionOutput").arg(port), 0, 0);
        QVERIFY2(enabled.isEmpty(), qPrintable(enabled.join(' ')));
        window.control<QPushButton>("Button1")->click();
        QVERIFY(!form.RunState().Running());
        QVERIFY(window.messages.empty());
    }

    // A card whose type the library does not know is listed, but Start refuses and says why.
    void StartRefusesACardOfUnknownType() {
        TWindow window("18");
        TForm1& form = window.form();
        QCOMPARE(window.control<TRadioGroup>("RadioGroup1")->Count(), 1);
        const QString why = "Karte \"Varnistello Custom\": Kartentyp 18 ist diesem Programm unbekannt, es kann mit ihr nichts messen";
        window.control<QPushButton>("Button1")->click();
        QVERIFY(!form.RunState().Running());
        QVERIFY(window.control<QPushButton>("Button1")->isEnabled());
        QVERIFY(!window.control<QPushButton>("Button2")->isEnabled());
        QCOMPARE(window.messages, std::vector<QString>{why});
        QCOMPARE(form.statusBar()->currentMessage(), why);
    }
};

static RegisterWindowTest<StartupTest> registered;
#include "startup_test.moc"
