// "Preferences": compression, start with the desktop session, sounds, tray and password
// masking. OK puts the five values into the settings in memory (they reach kvnet.con with the
// next settings save) and writes or removes the autostart entry; Cancel changes nothing.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

namespace Ui {
class TfPrefer;
}

namespace kv {
class Installation;
}

namespace kvui {

class Boxes;

class TfPrefer : public QDialog {
    Q_OBJECT
  public:
    // executablePath: the program the autostart entry starts (the running program when
    // empty).
    TfPrefer(kv::Installation& installation, Boxes& boxes, QString executablePath = {},
             QWidget* parent = nullptr);
    ~TfPrefer() override;

    // Shows the dialog modally, centred over parent when one is given; true on OK.
    bool Run(QWidget* parent = nullptr);

  private:
    void Fill();
    void ApplyValues();

    std::unique_ptr<Ui::TfPrefer> ui_;
    kv::Installation& installation_;
    Boxes& boxes_;
    QString executablePath_;
};

}  // namespace kvui
