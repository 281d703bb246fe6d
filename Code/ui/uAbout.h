// TfAbout: the about box with the program's version, release date and home page link.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

class QUrl;

namespace Ui {
class TfAbout;
}

namespace kvui {

inline constexpr char kProgramVersion[] = "2.0";
inline constexpr char kReleaseDate[] = "10/15/2003";
// The product's home page: shown in the about box and opened by "Korvanta Net Home Page".
inline constexpr char kHomePageUrl[] = "https://korvanta.net/";

class TfAbout : public QDialog {
    Q_OBJECT
  public:
    explicit TfAbout(QWidget* parent = nullptr);
    ~TfAbout() override;

    // Shows the box modally, centred on the screen.
    void ShowAbout();

    // What opens the home page when the link is clicked (default: the desktop's handler).
    void SetLinkOpener(std::function<void(const QUrl&)> opener);

  private:
    std::unique_ptr<Ui::TfAbout> ui_;
    std::function<void(const QUrl&)> openLink_;
};

}  // namespace kvui
