/*
 * Lists the candidate addresses in a modal dialog and answers the chosen row. OK or a double click
 * accepts. ChooseAddress starts with nothing selected, so OK without a pick answers -1, the same
 * as Cancel.
 */
#include "ui/TfIPConnect.h"

#include "ui/Boxes.h"
#include "ui_TfIPConnect.h"

namespace kvui {

TfIPConnect::TfIPConnect(Boxes& boxes, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TfIPConnect>()), boxes_(boxes) {
    ui_->setupUi(this);
    connect(ui_->btnOk, &QPushButton::clicked, this, &TfIPConnect::accept);
    connect(ui_->btnCancel, &QPushButton::clicked, this, &TfIPConnect::reject);
    connect(ui_->lbAddresses, &QListWidget::itemDoubleClicked, this, &TfIPConnect::accept);
}

TfIPConnect::~TfIPConnect() = default;

int TfIPConnect::ChooseAddress(const std::vector<std::string>& candidates) {
    setWindowTitle("You have " + QString::number(candidates.size()) + " IP addresses");
    ui_->lbAddresses->clear();
    for (const std::string& address : candidates)
        ui_->lbAddresses->addItem(QString::fromStdString(address));
    ui_->lbAddresses->setCurrentItem(nullptr);
    ui_->lbAddresses->clearSelection();
    // Resizes the window to fit the new list and title before it is shown.
    adjustSize();
    if (boxes_.Exec(*this) != QDialog::Accepted) return -1;
    const QList<QListWidgetItem*> selected = ui_->lbAddresses->selectedItems();
    return selected.isEmpty() ? -1 : ui_->lbAddresses->row(selected.first());
}

}  // namespace kvui
