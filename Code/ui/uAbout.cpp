/*
 * Fills in the designed dialog's icon, version, release date, bold title and home page link. A
 * link click goes through openLink_, which opens the URL with QDesktopServices unless
 * SetLinkOpener replaced it. ShowAbout runs the box modally.
 */
#include "ui/uAbout.h"

#include <QDesktopServices>
#include <QUrl>

#include "ui/DialogHost.h"
#include "ui/Icons.h"
#include "ui_uAbout.h"

namespace kvui {

TfAbout::TfAbout(QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::TfAbout>()),
      openLink_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    ui_->setupUi(this);
    ui_->imgIcon->setPixmap(Icons::App().pixmap(64, 64));
    ui_->lblVersionNumber->setText(kProgramVersion);
    ui_->lblDateValue->setText(kReleaseDate);
    QFont title = ui_->lblTitle->font();
    title.setBold(true);
    ui_->lblTitle->setFont(title);
    const QString url = QString::fromLatin1(kHomePageUrl);
    // Both %1 markers take the same escaped URL, so the link's target and its visible text are
    // always the same.
    ui_->lblHomePage->setText(QString("<a href=\"%1\" style=\"color:#0000ee; font-weight:bold; "
                                      "text-decoration:underline;\">%1</a>")
                                  .arg(url.toHtmlEscaped()));
    ui_->lblHomePage->setCursor(Qt::PointingHandCursor);
    ui_->lblHomePage->setToolTip("Open the home page in the web browser");
    connect(ui_->lblHomePage, &QLabel::linkActivated, this,
            [this](const QString& link) { openLink_(QUrl(link)); });
    connect(ui_->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    // The box is fixed at its size hint, but never smaller than 378 by 224.
    setFixedSize(sizeHint().expandedTo(QSize(378, 224)));
}

TfAbout::~TfAbout() = default;

void TfAbout::ShowAbout() {
    // The focus is put back on OK each time the box is shown, so Enter closes it.
    ui_->btnOK->setFocus();
    CentreOnScreen(this);
    exec();
}

void TfAbout::SetLinkOpener(std::function<void(const QUrl&)> opener) {
    openLink_ = std::move(opener);
}

}  // namespace kvui
