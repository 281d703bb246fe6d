// The banner panel pnlCrucial that covers the peer list while the installation cannot be
// used: a large bold red label lblCrucial with the state's text, drifting one pixel across and
// one down at every main timer tick and bouncing off the panel's edges. When the panel is too
// small for the label, the label hides until the panel has grown again.
#pragma once

#include <QPoint>
#include <QSize>
#include <QWidget>

class QLabel;

namespace kvui {

// One drift step of a label of labelSize at pos inside a panel of panelSize with the step
// (dx, dy): the new position and step, or visible false when the label does not fit.
struct Drift {
    bool visible = true;
    QPoint pos;
    int dx = 1;
    int dy = 1;
};
Drift DriftStep(QSize panelSize, QSize labelSize, QPoint pos, int dx, int dy);

class BannerPanel final : public QWidget {
    Q_OBJECT
  public:
    explicit BannerPanel(QWidget* parent = nullptr);

    void SetText(const QString& text);
    [[nodiscard]] QLabel* Label() const { return label_; }
    // Moves the label one step (the main timer's tick while the panel is shown).
    void Step();

  private:
    QLabel* label_;
    int dx_ = 1;
    int dy_ = 1;
};

}  // namespace kvui
