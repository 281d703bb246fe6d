/*
 * Draws the full-screen setup backdrop: horizontal bands that shade from black towards blue and
 * green, with a shadowed title label at the top left and the home page address at the bottom
 * right. paintEvent asks Bands for the rectangles of the current size on every repaint, and
 * resizeEvent moves the address label so it keeps its gap to the corner.
 */
#include "ui/TfSetupPic.h"

#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>

#include <cmath>

#include "ui/uAbout.h"

namespace kvui {

namespace {

constexpr int kBandCount = 192;
constexpr int kEdgeGap = 40;  // between the web address and the right and bottom edges

QLabel* MakeTitleLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont font("Arial");
    font.setPixelSize(27);
    font.setBold(true);
    font.setItalic(true);
    font.setUnderline(true);
    label->setFont(font);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAutoFillBackground(false);
    label->setStyleSheet("color: rgb(0, 128, 224); background: transparent;");
    // A dark shadow keeps the light blue text readable where the bands turn light blue too.
    auto* shadow = new QGraphicsDropShadowEffect(label);
    shadow->setColor(QColor(0, 0, 0, 200));
    shadow->setOffset(2, 2);
    shadow->setBlurRadius(2);
    label->setGraphicsEffect(shadow);
    label->adjustSize();
    return label;
}

}  // namespace

QString WebAddressText() {
    QString text = QString::fromLatin1(kHomePageUrl);
    if (text.startsWith("https://")) text.remove(0, 8);
    if (text.startsWith("http://")) text.remove(0, 7);
    if (text.endsWith('/')) text.chop(1);
    return text;
}

std::vector<TfSetupPic::Band> TfSetupPic::Bands(int width, int height) {
    std::vector<Band> bands;
    // An empty or negative size gives no bands, so paintEvent draws nothing over the palette
    // colour.
    if (width <= 0 || height <= 0) return bands;
    const double bandHeight = static_cast<double>(height) / kBandCount;
    const double greenStep = static_cast<double>(height) / 128;
    // Band k spans rows round(k*height/192) to round((k+1)*height/192), and the loop ends before
    // the band that would reach the bottom edge; green is round(2k/3) whatever the height, and
    // blue is k. For 800x600, band 3 starts at row 9, is 4 rows high and has colour (0, 2, 3); the
    // last band kept is 190, ending at row 597, so rows 597 to 599 show the window colour.
    for (int k = 0;; ++k) {
        const int top = static_cast<int>(std::lround(k * bandHeight));
        const int bottom = static_cast<int>(std::lround((k + 1) * bandHeight));
        if (bottom >= height) break;
        const int green = k == 0 ? 0 : static_cast<int>(std::lround(k * bandHeight / greenStep));
        const int blue = std::min(k, 255);
        bands.push_back({QRect(0, top, width - 1, bottom - top), QColor(0, green, blue)});
    }
    return bands;
}

TfSetupPic::TfSetupPic(QWidget* parent) : QWidget(parent) {
    setObjectName("TfSetupPic");
    setWindowTitle("Korvanta Net 2.0 - private file sharing");
    // Below the last band the window keeps its own colour, the desktop's caption colour.
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Active, QPalette::Highlight));
    setPalette(p);
    setAutoFillBackground(true);
    lblSetup_ = MakeTitleLabel(this, "lblSetup", "Korvanta Net Setup");
    lblSetup_->move(10, 10);
    lblWebAddress_ = MakeTitleLabel(this, "lblWebAddress", WebAddressText());
    resize(800, 600);
}

void TfSetupPic::ShowBackdrop() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) setGeometry(screen->availableGeometry());
    showMaximized();
    if (QGuiApplication::platformName() != "offscreen") raise();
}

void TfSetupPic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (const Band& band : Bands(width(), height())) painter.fillRect(band.rect, band.colour);
}

void TfSetupPic::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceWebAddress();
}

void TfSetupPic::PlaceWebAddress() {
    // The label's size was fixed by adjustSize when it was made; in an 800x600 window, a 200x30
    // label lands at (560, 530).
    lblWebAddress_->move(width() - kEdgeGap - lblWebAddress_->width(),
                         height() - kEdgeGap - lblWebAddress_->height());
}

}  // namespace kvui
