#include "run_control_panel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "form1.h"
#include "radio_group.h"
#include "settings_tabs.h"
#include "ttl_panel.h"

namespace {

QPushButton* Button(const QString& caption, const QString& name, QWidget* parent, int x, int y) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(x, y, 106, 25);
    return button;
}

QTimer* Timer(const QString& name, QObject* parent) {
    auto* timer = new QTimer(parent);
    timer->setObjectName(name);
    return timer;
}

}  // namespace

TRunControlPanel::TRunControlPanel(TForm1& form, QWidget* parent) : QObject(parent), form_(form) {
    RadioGroup2 = new TRadioGroup("Messart", "RadioGroup2", parent);
    RadioGroup2->setGeometry(8, 182, 220, 56);
    RadioGroup2->SetItems({"Massebezogen", "Differenz"});
    RadioGroup2->SetItemIndex(0);

    auto* mode = new QGroupBox("Messmodus", parent);
    mode->setObjectName("grpMessmodus");
    mode->setGeometry(8, 242, 220, 56);
    RadioButton5 = new QRadioButton("Einzelwerte", mode);
    RadioButton5->setObjectName("RadioButton5");
    RadioButton5->setGeometry(8, 16, 200, 18);
    RadioButton5->setChecked(true);
    RadioButton6 = new QRadioButton("Automatik", mode);
    RadioButton6->setObjectName("RadioButton6");
    RadioButton6->setGeometry(8, 34, 200, 18);
    connect(RadioButton5, &QRadioButton::clicked, this, &TRunControlPanel::RadioButton5Click);
    connect(RadioButton6, &QRadioButton::clicked, this, &TRunControlPanel::RadioButton5Click);

    auto* rate = new QGroupBox("Abtastrate", parent);
    rate->setObjectName("grpAbtastrate");
    rate->setGeometry(8, 302, 220, 64);
    Edit33 = new QLineEdit("1000", rate);
    Edit33->setObjectName("Edit33");
    Edit33->setGeometry(8, 18, 100, 19);
    Edit33->setEnabled(false);
    Label41 = new QLabel("Hz", rate);
    Label41->setObjectName("Label41");
    Label41->setGeometry(112, 20, 20, 16);
    Label41->setEnabled(false);
    CheckBox70 = new QCheckBox("externer Takt", rate);
    CheckBox70->setObjectName("CheckBox70");
    CheckBox70->setGeometry(8, 40, 200, 18);
    CheckBox70->setEnabled(false);

    chkShowBinary = new QCheckBox("Show Binary", parent);
    chkShowBinary->setObjectName("chkShowBinary");
    chkShowBinary->setGeometry(8, 370, 106, 18);
    chkShowRaw = new QCheckBox("Show Raw", parent);
    chkShowRaw->setObjectName("chkShowRaw");
    chkShowRaw->setGeometry(120, 370, 106, 18);

    Button1 = Button("Start", "Button1", parent, 8, 396);
    Button2 = Button("Stop", "Button2", parent, 120, 396);
    Button2->setEnabled(false);
    Button37 = Button("Reset Settings", "Button37", parent, 8, 426);
    Button38 = Button("Laden", "Button38", parent, 120, 426);

    tmrAD = Timer("tmrAD", this);
    Timer5 = Timer("Timer5", this);
    Timer5->setInterval(10);
    tmrAuto = Timer("tmrAuto", this);
    tmrCT = Timer("tmrCT", this);
    Timer6 = Timer("Timer6", this);
}

bool TRunControlPanel::AnyMeasurementTimerActive() const {
    return tmrAD->isActive() || tmrAuto->isActive() || tmrCT->isActive() || form_.TTL().tmrTTL->isActive();
}

void TRunControlPanel::MatchBenchmarkButton() { form_.Settings().btnBenchmarkADSingle->setEnabled(Button1->isEnabled()); }

void TRunControlPanel::RadioButton5Click() {
    const bool automatic = RadioButton6->isChecked();
    Edit33->setEnabled(automatic);
    Label41->setEnabled(automatic);
    CheckBox70->setEnabled(automatic);
    form_.Settings().SaveADPoti->setEnabled(!automatic);
    form_.Settings().SaveDAAbgleich->setEnabled(!automatic);
}
