/*
 * Holds the three port fields and the intranet/internet choice: Fill loads them, and the getters
 * read the widgets. The values present at each show are kept, so Cancel can restore them. Ok
 * closes only after PortMissing finds no blank field.
 */
#include "ui/TfAdvSet.h"

#include <QRegularExpressionValidator>

#include "ui/Boxes.h"
#include "ui_TfAdvSet.h"

namespace kvui {

TfAdvSet::TfAdvSet(Boxes& boxes, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TfAdvSet>()), boxes_(boxes) {
    ui_->setupUi(this);
    // Only digits reach a port field; typed letters and blanks are dropped.
    auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
    // One validator, owned by the dialog, serves all three fields.
    for (QLineEdit* ed : {ui_->edMyPort, ui_->edPopPort, ui_->edSmtpPort}) ed->setValidator(digits);
    connect(ui_->btnOk, &QPushButton::clicked, this, &TfAdvSet::btnOkClick);
    connect(ui_->btnCancel, &QPushButton::clicked, this, &TfAdvSet::reject);
}

TfAdvSet::~TfAdvSet() = default;

void TfAdvSet::Fill(const kv::Settings& settings) {
    ui_->edMyPort->setText(QString::fromStdString(settings.MyPort));
    ui_->edPopPort->setText(QString::fromStdString(settings.PopPort));
    ui_->edSmtpPort->setText(QString::fromStdString(settings.SmtpPort));
    ui_->rbIntranet->setChecked(settings.Intranet);
    ui_->rbInternet->setChecked(!settings.Intranet);
}

QString TfAdvSet::MyPort() const {
    return ui_->edMyPort->text();
}
QString TfAdvSet::PopPort() const {
    return ui_->edPopPort->text();
}
QString TfAdvSet::SmtpPort() const {
    return ui_->edSmtpPort->text();
}
bool TfAdvSet::Intranet() const {
    return ui_->rbIntranet->isChecked();
}

bool TfAdvSet::PortMissing() const {
    return MyPort().trimmed().isEmpty() || PopPort().trimmed().isEmpty() ||
           SmtpPort().trimmed().isEmpty();
}

// Taken on every show, so values set by Fill before showing are the ones Cancel restores.
void TfAdvSet::showEvent(QShowEvent* event) {
    savedMyPort_ = MyPort();
    savedPopPort_ = PopPort();
    savedSmtpPort_ = SmtpPort();
    savedIntranet_ = Intranet();
    QDialog::showEvent(event);
}

void TfAdvSet::btnOkClick() {
    if (PortMissing()) {
        boxes_.Error(this, "There is an empty field!");
        return;
    }
    accept();
}

// Escape and the title-bar close also reach reject, so they restore the snapshot too.
void TfAdvSet::reject() {
    ui_->edMyPort->setText(savedMyPort_);
    ui_->edPopPort->setText(savedPopPort_);
    ui_->edSmtpPort->setText(savedSmtpPort_);
    ui_->rbIntranet->setChecked(savedIntranet_);
    ui_->rbInternet->setChecked(!savedIntranet_);
    QDialog::reject();
}

}  // namespace kvui
