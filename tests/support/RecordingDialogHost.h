// A DialogHost for window tests: records every box and question instead of showing it and
// answers questions with preset values.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

#include "ui/DialogHost.h"

namespace kvtest {

class RecordingDialogHost final : public kvui::DialogHost {
  public:
    struct Box {
        kvui::BoxIcon icon;
        QString caption;
        QString text;
        bool systemModal = false;
    };

    void Message(QWidget*, kvui::BoxIcon icon, const QString& caption, const QString& text,
                 bool systemModal) override {
        boxes.push_back({icon, caption, text, systemModal});
    }
    bool Question(QWidget*, const QString& caption, const QString& text,
                  bool systemModal) override {
        boxes.push_back({kvui::BoxIcon::Question, caption, text, systemModal});
        return questionAnswer;
    }
    int AskYesNoAll(QWidget*, const QString& question, const QString& caption,
                    bool offerAll) override {
        boxes.push_back({kvui::BoxIcon::Question, caption, question, false});
        lastOfferedAll = offerAll;
        return yesNoAllAnswer;
    }

    // Dialogs are not shown: each is recorded by its object name and onExec (when set) plays
    // the user, filling its fields and answering its result; without it the dialog is
    // cancelled.
    int Exec(QDialog& dialog) override {
        dialogs.push_back(dialog.objectName());
        return onExec ? onExec(dialog) : static_cast<int>(QDialog::Rejected);
    }
    QString OpenFileName(QWidget*, const QString& title, const QString&) override {
        fileTitles.push_back(title);
        return fileName;
    }
    QString SaveFileName(QWidget*, const QString& title, const QString&, const QString&) override {
        fileTitles.push_back(title);
        return fileName;
    }

    QString OpenFileNameIn(QWidget* parent, const QString& title, const QString& filter,
                           const QString& folder) override {
        fileFolders.push_back(folder);
        return OpenFileName(parent, title, filter);
    }
    QString SaveFileNameIn(QWidget* parent, const QString& title, const QString& filter,
                           const QString& suffix, const QString& folder) override {
        fileFolders.push_back(folder);
        return SaveFileName(parent, title, filter, suffix);
    }

    // Boxes with this text shown so far.
    [[nodiscard]] int Count(const QString& text) const {
        int n = 0;
        for (const Box& b : boxes) n += b.text == text ? 1 : 0;
        return n;
    }

    std::vector<QString> dialogs;
    std::function<int(QDialog&)> onExec;
    std::vector<QString> fileTitles;
    std::vector<QString> fileFolders;  // where the choosers that name one started
    QString fileName;                  // what the file choosers answer
    std::vector<Box> boxes;
    bool questionAnswer = false;
    int yesNoAllAnswer = 6;
    bool lastOfferedAll = false;
};

}  // namespace kvtest
