#pragma once
// Run control: Start and Stop, the input wiring ("Messart"), the mode ("Messmodus"), the
// sample rate for "Automatik", and the timers of a run.

#include <QObject>
#include <cstdint>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QWidget;
class TForm1;
class TRadioGroup;

class TRunControlPanel : public QObject {
    Q_OBJECT
public:
    TRunControlPanel(TForm1& form, QWidget* parent);

    // A measurement timer (tmrAD, tmrAuto, tmrCT, tmrTTL) is running.
    bool AnyMeasurementTimerActive() const;
    // The single-conversion benchmark may run exactly when Start may.
    void MatchBenchmarkButton();
    void RadioButton5Click();

    QPushButton* Button1;   // "Start"
    QPushButton* Button2;   // "Stop"
    QPushButton* Button37;  // "Reset Settings"
    QPushButton* Button38;  // "Laden"
    TRadioGroup* RadioGroup2;
    QRadioButton* RadioButton5;  // "Einzelwerte"
    QRadioButton* RadioButton6;  // "Automatik"
    QLineEdit* Edit33;
    QLabel* Label41;
    QCheckBox* CheckBox70;
    QCheckBox* chkShowBinary;
    QCheckBox* chkShowRaw;
    QTimer* tmrAD;
    QTimer* Timer5;
    QTimer* tmrAuto;
    QTimer* tmrCT;
    QTimer* Timer6;

private:
    TForm1& form_;
};
