// The setup backdrop: a screen-filling window behind the installer's other windows, painted
// as a vertical gradient of dark blue bands, with "Korvanta Net Setup" in its top-left corner
// and the product's web address near its bottom-right corner.
#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

#include <vector>

class QLabel;

namespace kvui {

// The product's web address as the installer shows it: "korvanta.net".
QString WebAddressText();

class TfSetupPic : public QWidget {
    Q_OBJECT
  public:
    struct Band {
        QRect rect;
        QColor colour;
    };
    // The bands painted on a window of that size: the height divided into 192 bands, band k
    // from round(k * h / 192) to round((k + 1) * h / 192) over the width but the last column;
    // band 0 black, band k blue k and green round(k * (h / 192) / (h / 128)); only bands whose
    // lower edge is above the bottom are painted.
    static std::vector<Band> Bands(int width, int height);

    explicit TfSetupPic(QWidget* parent = nullptr);

    // Shows the backdrop over the whole screen (maximized).
    void ShowBackdrop();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void PlaceWebAddress();

    QLabel* lblSetup_;
    QLabel* lblWebAddress_;
};

}  // namespace kvui
