#include "ui/uAlert.h"

#include <algorithm>

#include "ui/DialogHost.h"
#include "ui_uAlert.h"

namespace kvui {

TfAlert::TfAlert(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TfAlert>()) {
    ui_->setupUi(this);
    connect(ui_->btnSend, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The text box's own size hint is larger than the design: lay out from the minimum.
    setFixedSize(layout()->minimumSize().expandedTo(QSize(483, 167)));
}

TfAlert::~TfAlert() = default;

QPlainTextEdit* TfAlert::TextBox() const {
    return ui_->edMessage;
}

void TfAlert::Prepare() {
    ui_->edMessage->selectAll();
    ui_->edMessage->setFocus();
}

std::optional<std::string> TfAlert::Message() const {
    if (result() != QDialog::Accepted) return std::nullopt;
    std::string text = Trimmed(ui_->edMessage->toPlainText());
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> TfAlert::Compose() {
    Prepare();
    CentreOnScreen(this);
    exec();
    return Message();
}

std::string TfAlert::Trimmed(const QString& text) {
    // Every character up to the blank counts as blank: tabs, CR and LF included.
    const std::string bytes = text.toStdString();
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    const auto first = std::find_if_not(bytes.begin(), bytes.end(), blank);
    const auto last = std::find_if_not(bytes.rbegin(), bytes.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

}  // namespace kvui
