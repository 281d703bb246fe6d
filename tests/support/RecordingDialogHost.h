// A DialogHost for window tests: records every box and question instead of showing it and
// answers questions with preset values.
#pragma once

#include <QString>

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

    std::vector<Box> boxes;
    bool questionAnswer = false;
    int yesNoAllAnswer = 6;
    bool lastOfferedAll = false;
};

}  // namespace kvtest
