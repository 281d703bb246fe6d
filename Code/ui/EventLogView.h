// The event log's view: read-only, word-wrapped lines in two styles (grey for events, red for
// errors) on white, always scrolled to the end, saved as text with CR LF line ends.
#pragma once

#include <QPlainTextEdit>

namespace kvui {

class QtDesktop;

class EventLogView final : public QPlainTextEdit {
    Q_OBJECT
  public:
    EventLogView(QtDesktop& desktop, QWidget* parent = nullptr);

    // Appends one line (its line end included) in the event (false) or error (true) style.
    void AppendLine(const QString& line, bool error);
    // The whole text with CR LF line ends.
    [[nodiscard]] QString SavedText() const;
    // Writes the text to a file; "Cannot create " + name or "Error writing to " + name in an
    // error box when that fails.
    bool SaveToFile(const QString& fileName);

  private:
    QtDesktop& desktop_;
};

}  // namespace kvui
