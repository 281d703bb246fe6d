// The settings windows' Boxes on the program's one DialogHost: the desktop program and its
// tests inject a single host, and every box and modal run of every window goes through it.
#pragma once

#include "ui/Boxes.h"
#include "ui/DialogHost.h"

namespace kvui {

class DialogHostBoxes final : public Boxes {
  public:
    explicit DialogHostBoxes(DialogHost& host) : host_(host) {}

    void Error(QWidget* parent, const QString& text) override;
    void Warning(QWidget* parent, const QString& text) override;
    void Info(QWidget* parent, const QString& text) override;
    bool Question(QWidget* parent, const QString& text, const QString& title) override;
    // A folder dialog run through the host's Exec.
    QString ChooseFolder(QWidget* parent, const QString& title, const QString& start) override;
    int Exec(QDialog& dialog) override;

  private:
    DialogHost& host_;
};

}  // namespace kvui
