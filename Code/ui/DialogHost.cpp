#include "ui/DialogHost.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace kvui {

namespace {

QMessageBox::Icon IconOf(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Error:
            return QMessageBox::Critical;
        case BoxIcon::Warning:
            return QMessageBox::Warning;
        case BoxIcon::Question:
            return QMessageBox::Question;
        case BoxIcon::Information:
            break;
    }
    return QMessageBox::Information;
}

}  // namespace

bool QtDialogHost::ShowBox(const BoxRequest& box, QWidget* parent) {
    QMessageBox msg(IconOf(box.icon), box.title, box.text,
                    box.yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
                    box.systemModal ? nullptr : parent);
    if (box.systemModal) {
        // Refusals and messages from peers: in front of everything, whatever window is active.
        msg.setWindowModality(Qt::ApplicationModal);
        msg.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        QApplication::beep();
    }
    return msg.exec() == QMessageBox::Yes;
}

int QtDialogHost::Exec(QDialog& dialog) {
    return dialog.exec();
}

QString QtDialogHost::OpenFileName(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

QString QtDialogHost::SaveFileName(QWidget* parent, const QString& title, const QString& filter,
                                   const QString& defaultSuffix) {
    QFileDialog dialog(parent, title, QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

}  // namespace kvui
