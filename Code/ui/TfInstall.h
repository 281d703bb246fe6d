// "Setup options": where to install and whether to put an entry on the desktop. "Browse"
// asks the folder chooser ("Choose destination folder!") and puts the chosen folder into the
// field; "Install" accepts, "Cancel" rejects. No close box: the window ends with a button.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class TfInstall;
}

namespace kvui {

class TfInstall : public QDialog {
    Q_OBJECT
  public:
    // The folder chooser: parent, title, start folder; answers the folder or empty.
    using FolderChooser =
        std::function<QString(QWidget* parent, const QString& title, const QString& start)>;

    // chooser null: QFileDialog::getExistingDirectory.
    explicit TfInstall(QWidget* parent = nullptr, FolderChooser chooser = nullptr);
    ~TfInstall() override;

    void SetFolder(const QString& folder);
    [[nodiscard]] QString Folder() const;
    [[nodiscard]] bool DesktopEntryWanted() const;

  private:
    void btnBrowseClick();

    std::unique_ptr<Ui::TfInstall> ui_;
    FolderChooser chooser_;
};

}  // namespace kvui
