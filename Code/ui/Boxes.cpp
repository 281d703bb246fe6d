/*
 * Implements the Boxes interface with Qt: the OK boxes use QMessageBox's static helpers, Question
 * builds its own box so it can be application modal and stay on top, and Exec runs the dialog's
 * own loop. PlaceOver sizes and centres a dialog before such a run.
 */
#include "ui/Boxes.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QWindow>

namespace kvui {

void PlaceOver(QDialog& dialog, QWidget* parent) {
    // Sizing comes first, so the width and height used for centring below match the layout.
    dialog.adjustSize();
    if (!parent) return;
    QWidget* top = parent->window();
    // The transient link is made only when the parent's window has a native handle; winId creates
    // the dialog's own handle so that windowHandle is not null.
    if (top->windowHandle()) {
        dialog.winId();  // creates the native window so that it can name its parent
        if (QWindow* handle = dialog.windowHandle())
            handle->setTransientParent(top->windowHandle());
    }
    // Centres on the parent widget itself, not its window; the centre is mapped to global
    // coordinates because a top-level dialog is moved in those.
    const QPoint centre = parent->mapToGlobal(parent->rect().center());
    dialog.move(centre - QPoint(dialog.width() / 2, dialog.height() / 2));
}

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
    // Any way of closing the box other than Yes, such as Escape, counts as No.
    return box.exec() == QMessageBox::Yes;
}

QString QtBoxes::ChooseFolder(QWidget* parent, const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, title, start);
}

int QtBoxes::Exec(QDialog& dialog) {
    return dialog.exec();
}

}  // namespace kvui
