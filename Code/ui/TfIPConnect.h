// The own-address chooser: offered when the machine has several candidate addresses.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TfIPConnect;
}

namespace kvui {

class Boxes;

class TfIPConnect : public QDialog {
    Q_OBJECT
  public:
    explicit TfIPConnect(Boxes& boxes, QWidget* parent = nullptr);
    ~TfIPConnect() override;

    // Shows the candidates modally; the index of the entry selected when OK was pressed, or -1
    // when cancelled or confirmed without a selection.
    [[nodiscard]] int ChooseAddress(const std::vector<std::string>& candidates);

  private:
    std::unique_ptr<Ui::TfIPConnect> ui_;
    Boxes& boxes_;
};

}  // namespace kvui
