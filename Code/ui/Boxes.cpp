#include "ui/Boxes.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace kvui {

void QtBoxes::Error(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, "Error", text);
}

void QtBoxes::Warning(QWidget* parent, const QString& text) {
    QMessageBox::warning(parent, "Warning", text);
}

void QtBoxes::Info(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, "Information", text);
}

bool QtBoxes::Question(QWidget* parent, const QString& text, const QString& title) {
    QApplication::beep();
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    return box.exec() == QMessageBox::Yes;
}

QString QtBoxes::ChooseFolder(QWidget* parent, const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, title, start);
}

int QtBoxes::Exec(QDialog& dialog) {
    return dialog.exec();
}

}  // namespace kvui
