// A stand-in for the modal boxes of the windows: records every box, answers questions and the
// folder chooser from what the test set, and runs each modal dialog through the next scripted
// step instead of a nested event loop. A step acts on the shown dialog (types, clicks); a
// dialog still open after its step is a test fault: it is recorded and rejected.
#pragma once

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/Boxes.h"

namespace kvtest {

class BoxRecorder : public kvui::Boxes {
  public:
    using Step = std::function<void(QDialog&)>;

    std::vector<std::string> boxes;   // "Error: text", "Warning: text", "Info: text",
                                      // "Question <title>: text"
    bool answer = false;              // the answer to every question
    QString folder;                   // what the folder chooser returns
    std::deque<Step> steps;           // one per modal run, in the order the dialogs appear
    std::vector<std::string> faults;  // dialogs run without a step, or left open by one

    void Error(QWidget*, const QString& text) override { Add("Error: " + text); }
    void Warning(QWidget*, const QString& text) override { Add("Warning: " + text); }
    void Info(QWidget*, const QString& text) override { Add("Information: " + text); }
    bool Question(QWidget*, const QString& text, const QString& title) override {
        Add("Question " + title + ": " + text);
        return answer;
    }
    QString ChooseFolder(QWidget*, const QString& title, const QString&) override {
        Add("Folder: " + title);
        return folder;
    }
    int Exec(QDialog& dialog) override {
        dialog.setResult(QDialog::Rejected);
        dialog.show();
        if (steps.empty()) {
            faults.push_back("no step for " + dialog.windowTitle().toStdString());
            dialog.reject();
            return dialog.result();
        }
        Step step = std::move(steps.front());
        steps.pop_front();
        step(dialog);
        if (dialog.isVisible()) {
            faults.push_back(dialog.windowTitle().toStdString() + " left open");
            dialog.reject();
        }
        return dialog.result();
    }

  private:
    void Add(const QString& text) { boxes.push_back(text.toStdString()); }
};

// Widget helpers for steps: find by objectName, click, type as a user does.
template <typename T = QWidget>
T& Child(QWidget& root, const char* name) {
    T* child = root.findChild<T*>(name);
    if (!child) throw std::runtime_error(std::string("no widget ") + name);
    return *child;
}

inline void Click(QWidget& root, const char* name) {
    Child<QAbstractButton>(root, name).click();
}

// Replaces the field's text by typing (an empty text: the old one is deleted).
inline void Type(QWidget& root, const char* name, const QString& text) {
    auto& edit = Child<QLineEdit>(root, name);
    edit.selectAll();
    if (text.isEmpty())
        QTest::keyClick(&edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(&edit, text);
}

inline QString Text(QWidget& root, const char* name) {
    return Child<QLineEdit>(root, name).text();
}

}  // namespace kvtest
