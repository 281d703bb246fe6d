// "Access Rights": the entries of kvnet.usr, one row per peer name, with the peer's two
// passwords and its nine rights. The window edits the store in place (the sessions see the
// edits at once); "Ok" saves the store, "Cancel" reloads it from the file.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <memory>

#include "core/uAccess.h"

class QCheckBox;
class QListWidgetItem;

namespace Ui {
class TfAccess;
}

namespace kvui {

class Boxes;

class TfAccess : public QDialog {
    Q_OBJECT
  public:
    // hidePasswords tells, each time the window is shown, whether the password fields mask
    // their text (the HidePswd preference); plain text when not given.
    TfAccess(kv::AccessRights& rights, Boxes& boxes, std::function<bool()> hidePasswords = {},
             QWidget* parent = nullptr);
    ~TfAccess() override;

    // Shows the window modally with the first row selected, centred over parent when one is
    // given. True when it was closed with "Ok".
    bool Run(QWidget* parent = nullptr);

    void accept() override;
    void reject() override;

  private:
    // Rebuilds the rows from the store and selects the row given (none when out of range).
    void FillList(int select);
    void lvUsersChange(int row);
    void lvUsersEdited(QListWidgetItem* item);
    void btnAddClick();
    void btnDeleteClick();
    void SetAll(bool granted);
    [[nodiscard]] kv::TUser* EntryOf(const QListWidgetItem* item) const;

    std::unique_ptr<Ui::TfAccess> ui_;
    kv::AccessRights& rights_;
    Boxes& boxes_;
    std::function<bool()> hidePasswords_;
    std::array<QCheckBox*, kv::kRightCount> checks_{};
    kv::TUser* current_ = nullptr;
    bool filling_ = false;  // the window itself is setting fields: no edits to the entry
};

}  // namespace kvui
